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
// followed by a stuffed zero. Then EOI.
void AppendScanData(const std::vector<EmittedBand>& bands, std::vector<uint8_t>& out);

}  // namespace korvane::fastencode
