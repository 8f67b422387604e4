/*
 * Turns symbol counts into bit lengths and a band's blocks into bits that start at a given bit
 * offset. Codes come from a table's definition, and counts multiplied by code lengths give a
 * band's size before a bit is written; EmitBand then holds its output to that size. A band's first
 * DC differences have to be added before its bits are counted, or the total comes out short.
 */
#include "imaging/fastencode/HuffmanCoding.h"

#include "imaging/fastencode/BitWriter.h"
#include "imaging/fastencode/BlockCoder.h"

namespace korvane::fastencode {

namespace {

template <typename ExtraOf>
std::array<EmitTable, kHuffmanTables> EmitTablesOf(
    const std::array<HuffmanCode, kHuffmanTables>& codes, ExtraOf extraOf) {
    return {EmitTable(codes[0], extraOf), EmitTable(codes[1], extraOf),
            EmitTable(codes[2], extraOf), EmitTable(codes[3], extraOf)};
}

}  // namespace

void SymbolCounts::Add(const SymbolCounts& other) {
    for (int t = 0; t < kHuffmanTables; ++t)
        for (int s = 0; s < 257; ++s) {
            dc[t][s] += other.dc[t][s];
            ac[t][s] += other.ac[t][s];
        }
}

HuffmanCode HuffmanCode::FromDefinition(const HuffmanDefinition& definition) {
    // Canonical codes: each length's codes follow the shorter ones' in order.
    HuffmanCode table;
    // With one code of length 2 and two of length 3, code is still 0 at length 2 and gives 00,
    // then (0 + 1) << 1 = 2 gives 010 and 011.
    uint32_t code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < definition.bits[length] && symbol < 256; ++i, ++symbol) {
            table.code[definition.values[symbol]] = static_cast<uint16_t>(code++);
            table.length[definition.values[symbol]] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
    return table;
}

bool BandCounter::Finish() {
    m_ends.lastDc = m_previous;
    return m_fits;
}

void AddFirstDc(const McuPattern& pattern, const BandEnds& ends,
                const std::array<int, kMaxScanComponents>& predictions, SymbolCounts& counts) {
    for (int n = 0; n < pattern.componentsInScan; ++n)
        ++counts.dc[pattern.dcTable[n]][Category(ends.firstDc[n] - predictions[n])];
}

bool CountedBits(const SymbolCounts& counts, const HuffmanCodes& codes, uint64_t& bits) {
    bits = 0;
    // Entry 256 is left out: it is jpeg_gen_optimal_table's reserved one, not a symbol of the
    // band.
    for (int t = 0; t < kHuffmanTables; ++t)
        for (int s = 0; s < 256; ++s) {
            const long dc = counts.dc[t][s], ac = counts.ac[t][s];
            if ((dc != 0 && codes.dc[t].length[s] == 0) || (ac != 0 && codes.ac[t].length[s] == 0))
                return false;
            // A DC symbol is its category; an AC symbol's low nibble is.
            bits += static_cast<uint64_t>(dc) * (codes.dc[t].length[s] + s) +
                    static_cast<uint64_t>(ac) * (codes.ac[t].length[s] + (s & 15));
        }
    return true;
}

bool EmitBand(const BandBlocks& blocks, const McuPattern& pattern, const HuffmanCodes& codes,
              std::array<int, kMaxScanComponents> predictions, int phase, uint64_t bits,
              std::vector<uint8_t>& out) {
    // Rounded up to whole bytes: phase 3 and 10 bits give (3 + 10 + 7) / 8 = 2.
    const uint64_t expected = (static_cast<uint64_t>(phase) + bits + 7) / 8;
    // A band that counted wrong is caught after the block that went past the
    // end, which writes at most 64 codes of 27 bits: room for one more block.
    constexpr size_t kBlockRoom = 256;
    // 64 * 27 bits are 216 bytes, which fit in the 256 spare ones.
    out.resize(expected + kBlockRoom);
    const uint8_t* limit = out.data() + expected;
    BitWriter writer(out.data(), phase);
    const auto dc = EmitTablesOf(codes.dc, [](int s) { return s <= kMaxDcBits ? s : 0; });
    const auto ac = EmitTablesOf(codes.ac, [](int s) { return s & 15; });
    const bool inside = EmitBlocks(blocks, pattern, dc, ac, predictions, writer, limit);
    if (!inside) return false;
    const uint8_t* end = writer.Finish();
    // Measured before the spare room is cut off, since afterwards the size always equals expected.
    const bool exact = static_cast<uint64_t>(end - out.data()) == expected;
    out.resize(expected);
    return exact;
}

}  // namespace korvane::fastencode
