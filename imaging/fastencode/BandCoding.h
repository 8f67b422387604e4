#pragma once

#include "imaging/fastencode/ForEachBand.h"

#include "imaging/LibJpegGlue.h"
#include "imaging/fastencode/BandBlocks.h"
#include "imaging/fastencode/HuffmanCoding.h"
#include "imaging/fastencode/StreamWriter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvane::fastencode {

// One horizontal band of a single-scan picture on its way to its bits: its
// blocks, their symbol counts, the DC values before it, and its bits.
struct Band {
    int firstRow = 0, rowCount = 0;
    BandBlocks blocks;
    McuPattern pattern;
    SymbolCounts counts;
    BandEnds ends;
    std::array<int, kMaxScanComponents> predictions{};  // the DC values before the band
    uint64_t bits = 0;
    EmittedBand emitted;
};

// After CountBand on every band: each band's first DC values follow the band
// before; totals gets the sum of all counts. False when the bands' MCUs are
// not all made up alike.
bool SumCounts(std::vector<Band>& bands, SymbolCounts& totals);

// libjpeg's optimal tables (jpeg_gen_optimal_table, as its own second pass)
// for each table the compressor's components use; may leave through the
// error manager's jump.
void MakeOptimalTables(jpeg_compress_struct& cinfo, SymbolCounts totals, ScanTables& tables,
                       HuffmanCodes& codes);

// Each band's bits written where the bit lengths of the bands before it put
// them, then joined behind out (which holds the header) with EOI; each
// band's blocks are freed once written. False when a band does not take the
// bits its counts say.
bool EmitBands(std::vector<Band>& bands, const HuffmanCodes& codes, bool parallel,
               std::vector<uint8_t>& out);

}  // namespace korvane::fastencode
