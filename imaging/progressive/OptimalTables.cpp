/*
 * Turns a scan's symbol counts into Huffman tables and prices the scan without coding it.
 * ScanBytes chains the steps: TablesUsed picks the tables, MakeOptimalTables builds them through
 * libjpeg, and CodedBits weighs the counts by the code lengths.
 */
#include "imaging/progressive/OptimalTables.h"

#include "imaging/LibJpegGlue.h"

#include <algorithm>

// libjpeg's jpeg_gen_optimal_table: exported by the library, declared only
// in its private jchuff.h.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace korvane::progressive {

bool MakeOptimalTables(const Tally& tally, const std::array<bool, kHuffmanTables>& used,
                       ScanTables& tables) {
    tables.used = used;
    // The library changes the counts it is given.
    std::array<std::array<long, 257>, kHuffmanTables> counts = tally.symbols;
    // Zeroed tables on the stack suffice, as the library only fills in the bits and huffval it is
    // handed.
    std::array<JHUFF_TBL, kHuffmanTables> made{};
    if (!libjpeg::WithCompressor([&](jpeg_compress_struct& cinfo) {
            for (size_t t = 0; t < kHuffmanTables; ++t)
                if (used[t]) jpeg_gen_optimal_table(&cinfo, &made[t], counts[t].data());
            return true;
        }))
        return false;
    for (size_t t = 0; t < kHuffmanTables; ++t) {
        if (!used[t]) continue;
        fastencode::HuffmanDefinition& definition = tables.definitions[t];
        std::copy(std::begin(made[t].bits), std::end(made[t].bits), definition.bits.begin());
        std::copy(std::begin(made[t].huffval), std::end(made[t].huffval),
                  definition.values.begin());
        tables.codes[t] = fastencode::HuffmanCode::FromDefinition(definition);
    }
    return true;
}

// Stops at symbol 255: entry 256 is the slot libjpeg reserves so that no real symbol gets the
// all-ones code. With 12 extra bits and one symbol counted 5 times at 3 bits, the sum is 12 + 15 =
// 27.
uint64_t CodedBits(const Tally& tally, const ScanCodes& codes) {
    uint64_t bits = tally.extraBits;
    for (size_t t = 0; t < kHuffmanTables; ++t)
        for (size_t s = 0; s < 256; ++s)
            bits += static_cast<uint64_t>(tally.symbols[t][s]) * codes[t].length[s];
    return bits;
}

std::array<bool, kHuffmanTables> TablesUsed(
    const ScanInfo& scanInfo, const std::array<int, fastdecode::kMaxComponents>& tableOfComponent) {
    std::array<bool, kHuffmanTables> used{};
    // A DC refinement sends one raw bit per block, so it has no symbols to code.
    if (scanInfo.IsDc() && scanInfo.IsRefinement()) return used;
    for (int n = 0; n < scanInfo.componentCount; ++n)
        used[static_cast<size_t>(
            tableOfComponent[static_cast<size_t>(scanInfo.components[static_cast<size_t>(n)])])] =
            true;
    return used;
}

// On failure bytes is left untouched.
bool ScanBytes(const ScanInfo& scanInfo, const Tally& tally,
               const std::array<int, fastdecode::kMaxComponents>& tableOfComponent,
               uint64_t& bytes) {
    ScanTables tables;
    if (!MakeOptimalTables(tally, TablesUsed(scanInfo, tableOfComponent), tables)) return false;
    bytes = 2 + 6 + 2 * static_cast<uint64_t>(scanInfo.componentCount);  // SOS
    for (size_t t = 0; t < kHuffmanTables; ++t) {
        if (!tables.used[t]) continue;
        uint64_t symbols = 0;
        for (int length = 1; length <= 16; ++length)
            symbols += tables.definitions[t].bits[static_cast<size_t>(length)];
        // Marker, length, table number, 16 length counts, then one byte per symbol: 12 symbols
        // make 33 bytes.
        bytes += 2 + 2 + 1 + 16 + symbols;  // DHT
    }
    // Rounds up to whole bytes, as the last one is padded: 27 bits take 4.
    bytes += (CodedBits(tally, tables.codes) + 7) / 8;
    return true;
}

}  // namespace korvane::progressive
