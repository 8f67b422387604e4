#pragma once

#include "imaging/LibJpegGlue.h"
#include "imaging/fastencode/HuffmanCoding.h"

#include <cstdint>
#include <vector>

namespace korvane::fastencode {

// The Huffman tables the scan uses, by table number.
struct ScanTables {
    std::array<HuffmanDefinition, kHuffmanTables> dc, ac;
};

// The segments of imaging/MarkerWriter.h for libjpeg's compressor state:
// the JFIF APP0 segment for cinfo's fields, a DHT segment of one table.
void PutJfif(const jpeg_compress_struct& cinfo, std::vector<uint8_t>& out);
void PutHuffmanTable(const HuffmanDefinition& definition, int index, bool ac,
                     std::vector<uint8_t>& out);
// The SOFn segment (marker: kSof0, kSof2, ...) of cinfo's frame.
void PutStartOfFrame(const jpeg_compress_struct& cinfo, uint8_t marker, std::vector<uint8_t>& out);

// The markers libjpeg's compressor writes before the entropy-coded data of
// a one-scan baseline picture, for the parameters in cinfo (as
// SetEncodingParameters leaves them) and the given Huffman tables: SOI, the
// JFIF APP0, a DQT for each quantisation table the components use, SOF0, a
// DHT for each Huffman table the scan uses, SOS. False for what a baseline
// header cannot say (16-bit quantisation values).
bool AppendHeader(const jpeg_compress_struct& cinfo, const ScanTables& tables,
                  std::vector<uint8_t>& out);

// One band's entropy-coded bits as EmitBand wrote them.
struct EmittedBand {
    std::vector<uint8_t> bytes;
    int startPhase = 0;  // bits of the first byte that belong to the bands before
    int endPhase = 0;    // bits of the last byte that are this band's, 0: all 8
};

// Joins the bands' bits into the scan's data: the byte that two bands share
// is merged, the last byte is filled up with one bits, and every 0xFF byte is
// followed by a stuffed zero.
void AppendStuffedBands(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out);
// The same, then EOI: the end of a one-scan picture.
void AppendScanData(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out);

}  // namespace korvane::fastencode
