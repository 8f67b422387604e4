#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::marker_writer {

// The one writer of the marker segments that our encoders, and the fast
// decoder's band files for libjpeg, put before their entropy-coded data.
// Each call appends one marker or segment to out, byte for byte as
// libjpeg's own marker writer lays it out; the marker codes are those of
// jpegfile/Markers.h.

// 0xFF and the code.
void PutMarker(std::vector<uint8_t>& out, uint8_t code);
// A 16-bit field, most significant byte first.
void Put16(std::vector<uint8_t>& out, unsigned value);

// The JFIF APP0 segment, without a thumbnail.
void PutJfif(std::vector<uint8_t>& out, uint8_t majorVersion, uint8_t minorVersion,
             uint8_t densityUnit, unsigned xDensity, unsigned yDensity);
// The Adobe APP14 segment: version 100, no flags, the colour transform.
void PutAdobe(std::vector<uint8_t>& out, uint8_t transform);

// True when a table's values (natural order, 64 of them) need 16 bits.
bool NeedsWideQuantTable(std::span<const uint16_t, 64> natural);
// One DQT segment: the table in zigzag order, in 16-bit values when any
// value needs them.
void PutQuantTable(std::vector<uint8_t>& out, int index, std::span<const uint16_t, 64> natural);

// One DHT segment: the counts of codes of each length 1..16 (bits[1..16];
// bits[0] is not written) and the symbols.
void PutHuffmanTable(std::vector<uint8_t>& out, int index, bool ac,
                     std::span<const uint8_t, 17> bits, const uint8_t* values);

struct FrameComponentSpec {
    int id = 0;
    int h = 1;
    int v = 1;
    int quantTable = 0;
};
// An SOFn segment (sofCode: kSof0, kSof2, ...) of 8-bit samples.
void PutFrame(std::vector<uint8_t>& out, uint8_t sofCode, unsigned width, unsigned height,
              std::span<const FrameComponentSpec> components);

struct ScanComponentSpec {
    int id = 0;
    int dcTable = 0;
    int acTable = 0;
};
// An SOS segment: the scan's components, its spectral selection ss..se and
// its successive approximation ah, al.
void PutScan(std::vector<uint8_t>& out, std::span<const ScanComponentSpec> components, int ss,
             int se, int ah, int al);

}  // namespace korvane::marker_writer
