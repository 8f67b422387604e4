#include "imaging/fastencode/HuffmanCoding.h"

#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BitWriter.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace korvane::fastencode {

namespace {

// Baseline Huffman coding's largest magnitude categories for 8-bit samples.
constexpr int kMaxDcBits = 11;
constexpr int kMaxAcBits = 10;
constexpr int kZeroRun = 0xF0;  // sixteen zeros
constexpr int kEndOfBlock = 0x00;

// The magnitude category of a value: the bits of its absolute value.
int Category(int value) {
    // The highest bit of 2|v| + 1, never zero: one bit scan, no test for 0.
    const auto magnitude = static_cast<unsigned>(std::abs(value));
    return std::countl_zero(magnitude * 2 + 1) ^ 31;
}

// The extra bits after a category's code: the value itself, or for a
// negative one its ones' complement, in `category` bits.
uint32_t ExtraBits(int value, int category) {
    const int stored = value < 0 ? value - 1 : value;
    return static_cast<uint32_t>(stored) & ((1u << category) - 1);
}

// Calls onRun(zeroRunsOf16) / onCoefficient(run, value) / onEnd() for the
// AC coefficients of a block in the order the entropy coder takes them.
template <typename Visit>
void VisitAc(const int16_t* block, uint64_t mask, Visit&& visit) {
    int last = 0;
    while (mask != 0) {
        const int k = std::countr_zero(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        while (run > 15) {
            visit.ZeroRun();
            run -= 16;
        }
        visit.Coefficient(run, block[kZigzagToNatural[k]]);
        last = k;
    }
    if (last < 63) visit.EndOfBlock();
}

// Calls visit(block, mask, scan component) for each block of the band in
// coding order while it returns true; false when it stopped.
template <typename Visit>
bool ForEachBlock(const BandBlocks& blocks, const McuPattern& pattern, Visit&& visit) {
    const size_t count = blocks.Count();
    const auto blocksInMcu = static_cast<size_t>(pattern.blocksInMcu);
    for (size_t b = 0, inMcu = 0; b < count; ++b) {
        if (!visit(blocks.Block(b), blocks.Mask(b), pattern.component[inMcu])) return false;
        inMcu = inMcu + 1 == blocksInMcu ? 0 : inMcu + 1;
    }
    return true;
}

struct AcCounter {
    std::array<long, 257>& counts;
    bool& fits;
    void ZeroRun() { ++counts[kZeroRun]; }
    void Coefficient(int run, int value) {
        const int category = Category(value);
        if (category > kMaxAcBits) fits = false;
        ++counts[(run << 4) + (category & 15)];
    }
    void EndOfBlock() { ++counts[kEndOfBlock]; }
};

// A table's code of each symbol shifted to make room for the symbol's extra
// bits, and the length of both: (code << extra) << 5 | (length + extra), in
// 32 bits (16 + 11 + 5). One load a symbol.
struct EmitTable {
    std::array<uint32_t, 256> entry{};

    // extraOf(symbol): the number of extra bits after the symbol's code.
    template <typename ExtraOf>
    EmitTable(const HuffmanCode& code, ExtraOf extraOf) {
        for (int s = 0; s < 256; ++s) {
            if (code.length[s] == 0) continue;  // never written: CountedBits checks
            const int extra = extraOf(s);
            entry[s] = (static_cast<uint32_t>(code.code[s]) << (extra + 5)) |
                       static_cast<uint32_t>(code.length[s] + extra);
        }
    }
    // The symbol's code followed by `extraBits`.
    void Put(BitWriter& writer, int symbol, uint32_t extraBits) const {
        const uint32_t e = entry[symbol];
        writer.Put((e >> 5) | extraBits, static_cast<int>(e & 31));
    }
};

struct EmitTables {
    std::array<EmitTable, kHuffmanTables> dc, ac;

    explicit EmitTables(const HuffmanCodes& codes)
        : dc{Of(codes.dc, [](int s) { return s <= kMaxDcBits ? s : 0; })},
          ac{Of(codes.ac, [](int s) { return s & 15; })} {}

private:
    template <typename ExtraOf>
    static std::array<EmitTable, kHuffmanTables> Of(
        const std::array<HuffmanCode, kHuffmanTables>& codes, ExtraOf extraOf) {
        return {EmitTable(codes[0], extraOf), EmitTable(codes[1], extraOf),
                EmitTable(codes[2], extraOf), EmitTable(codes[3], extraOf)};
    }
};

struct AcEmitter {
    BitWriter& writer;
    const EmitTable& table;
    void ZeroRun() { table.Put(writer, kZeroRun, 0); }
    void Coefficient(int run, int value) {
        const int category = Category(value);
        table.Put(writer, (run << 4) + category, ExtraBits(value, category));
    }
    void EndOfBlock() { table.Put(writer, kEndOfBlock, 0); }
};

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

void BandCounter::Add(const int16_t* block, uint64_t mask, int n) {
    if (m_seen[n]) {
        const int category = Category(block[0] - m_previous[n]);
        if (category > kMaxDcBits) m_fits = false;
        ++m_counts.dc[m_pattern.dcTable[n]][category];
    } else {
        m_seen[n] = true;
        m_ends.firstDc[n] = block[0];
    }
    m_previous[n] = block[0];
    VisitAc(block, mask, AcCounter{m_counts.ac[m_pattern.acTable[n]], m_fits});
}

bool BandCounter::Finish() {
    m_ends.lastDc = m_previous;
    return m_fits;
}

bool CountBand(const BandBlocks& blocks, const McuPattern& pattern, SymbolCounts& counts,
               BandEnds& ends) {
    BandCounter counter(pattern, counts, ends);
    ForEachBlock(blocks, pattern, [&](const int16_t* block, uint64_t mask, int n) {
        counter.Add(block, mask, n);
        return true;
    });
    return counter.Finish();
}

void AddFirstDc(const McuPattern& pattern, const BandEnds& ends,
                const std::array<int, kMaxScanComponents>& predictions, SymbolCounts& counts) {
    for (int n = 0; n < pattern.componentsInScan; ++n)
        ++counts.dc[pattern.dcTable[n]][Category(ends.firstDc[n] - predictions[n])];
}

bool CountedBits(const SymbolCounts& counts, const HuffmanCodes& codes, uint64_t& bits) {
    bits = 0;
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
    const uint64_t expected = (static_cast<uint64_t>(phase) + bits + 7) / 8;
    // A band that counted wrong is caught after the block that went past the
    // end, which writes at most 64 codes of 27 bits: room for one more block.
    constexpr size_t kBlockRoom = 256;
    out.resize(expected + kBlockRoom);
    const uint8_t* limit = out.data() + expected;
    BitWriter writer(out.data(), phase);
    const EmitTables tables(codes);
    const bool inside =
        ForEachBlock(blocks, pattern, [&](const int16_t* block, uint64_t mask, int n) {
            const int difference = block[0] - predictions[n];
            predictions[n] = block[0];
            const int category = Category(difference);
            tables.dc[pattern.dcTable[n]].Put(writer, category, ExtraBits(difference, category));
            VisitAc(block, mask, AcEmitter{writer, tables.ac[pattern.acTable[n]]});
            return writer.Position() <= limit;
        });
    if (!inside) return false;
    const uint8_t* end = writer.Finish();
    const bool exact = static_cast<uint64_t>(end - out.data()) == expected;
    out.resize(expected);
    return exact;
}

}  // namespace korvane::fastencode
