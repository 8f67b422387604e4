/*
 * Joins bands that were counted independently into one scan with shared Huffman tables. DC values
 * chain from band to band, so SumCounts has to complete the counts before MakeOptimalTables builds
 * codes from the totals. EmitBands then derives bit lengths from those same counts and codes,
 * which fixes each band's place before a bit is written.
 */
#include "imaging/fastencode/BandCoding.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>

namespace korvane::fastencode {

// libjpeg's jpeg_gen_optimal_table: exported by the library, declared only
// in its private jchuff.h. The same tables as libjpeg's own second pass.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

HuffmanDefinition DefinitionOf(const JHUFF_TBL& table) {
    HuffmanDefinition definition;
    std::copy(std::begin(table.bits), std::end(table.bits), definition.bits.begin());
    std::copy(std::begin(table.huffval), std::end(table.huffval), definition.values.begin());
    return definition;
}

}  // namespace

bool SumCounts(std::vector<Band>& bands, SymbolCounts& totals) {
    std::array<int, kMaxScanComponents> predictions{};
    for (Band& band : bands) {
        if (!(band.pattern == bands.front().pattern)) return false;
        band.predictions = predictions;
        // The first DC differences need the previous band's last values, so they enter the counts
        // here, before the band is added to totals.
        AddFirstDc(band.pattern, band.ends, predictions, band.counts);
        predictions = band.ends.lastDc;
        totals.Add(band.counts);
    }
    return true;
}

// totals comes by value because jpeg_gen_optimal_table destroys the frequencies it reads. For the
// same reason a table shared by several components, as Cb and Cr usually do, is made only once.
void MakeOptimalTables(jpeg_compress_struct& cinfo, SymbolCounts totals, ScanTables& tables,
                       HuffmanCodes& codes) {
    bool dcMade[kHuffmanTables] = {}, acMade[kHuffmanTables] = {};
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int dc = cinfo.comp_info[c].dc_tbl_no, ac = cinfo.comp_info[c].ac_tbl_no;
        if (!dcMade[dc]) {
            JHUFF_TBL table{};
            jpeg_gen_optimal_table(&cinfo, &table, totals.dc[dc].data());
            tables.dc[dc] = DefinitionOf(table);
            codes.dc[dc] = HuffmanCode::FromDefinition(tables.dc[dc]);
            dcMade[dc] = true;
        }
        if (!acMade[ac]) {
            JHUFF_TBL table{};
            jpeg_gen_optimal_table(&cinfo, &table, totals.ac[ac].data());
            tables.ac[ac] = DefinitionOf(table);
            codes.ac[ac] = HuffmanCode::FromDefinition(tables.ac[ac]);
            acMade[ac] = true;
        }
    }
}

bool EmitBands(std::vector<Band>& bands, const HuffmanCodes& codes, bool parallel,
               std::vector<uint8_t>& out) {
    // Where each band's bits start follows from the bit lengths before it.
    uint64_t position = 0;
    for (Band& band : bands) {
        // With bands of 13 and 6 bits, the first runs from phase 0 to 5 and the second from 5 to 3
        // (19 % 8).
        if (!CountedBits(band.counts, codes, band.bits)) return false;
        band.emitted.startPhase = static_cast<int>(position % 8);
        position += band.bits;
        band.emitted.endPhase = static_cast<int>(position % 8);
    }
    // Each call changes only its own band and reads the shared codes, so the order of the calls
    // doesn't matter.
    if (!ForEachBand(bands.size(), parallel, [&](size_t i) {
            Band& band = bands[i];
            const bool emitted = EmitBand(band.blocks, band.pattern, codes, band.predictions,
                                          band.emitted.startPhase, band.bits, band.emitted.bytes);
            band.blocks = BandBlocks{};  // done with: its memory goes back at once
            return emitted;
        }))
        return false;

    std::vector<EmittedBand> emitted;
    emitted.reserve(bands.size());
    for (Band& band : bands)
        emitted.push_back(std::move(band.emitted));
    // Nothing touches out before this point, so a false return leaves it as it came.
    AppendScanData(emitted, out);
    return true;
}

}  // namespace korvane::fastencode
