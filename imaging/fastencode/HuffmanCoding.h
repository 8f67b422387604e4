#pragma once

#include "imaging/fastencode/BandBlocks.h"
#include "imaging/fastencode/BlockCoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::fastencode {

inline constexpr int kHuffmanTables = 4;

// How often each symbol of each table occurs, in libjpeg's layout: 257
// entries a table, the last one left for jpeg_gen_optimal_table.
struct SymbolCounts {
    std::array<std::array<long, 257>, kHuffmanTables> dc{}, ac{};

    void Add(const SymbolCounts& other);
};

// A table as its DHT segment states it: counts of codes of each length
// (bits[1..16]) and the symbols in code order.
struct HuffmanDefinition {
    std::array<uint8_t, 17> bits{};
    std::array<uint8_t, 256> values{};
};

// The code and length of every symbol of one table (length 0: no code).
struct HuffmanCode {
    std::array<uint16_t, 256> code{};
    std::array<uint8_t, 256> length{};

    static HuffmanCode FromDefinition(const HuffmanDefinition& definition);
};

struct HuffmanCodes {
    std::array<HuffmanCode, kHuffmanTables> dc, ac;
};

// The DC value of each scan component's first and last block in a band.
struct BandEnds {
    std::array<int, kMaxScanComponents> firstDc{}, lastDc{};
};

// Counts the symbols of a band block by block in coding order, all but the
// DC difference of each component's first block (AddFirstDc): the counting
// of CountBand, for a caller that has each block at hand anyway.
class BandCounter {
public:
    BandCounter(const McuPattern& pattern, SymbolCounts& counts, BandEnds& ends)
        : m_pattern(pattern), m_counts(counts), m_ends(ends) {}
    // block: in zigzag order; mask: its nonzero AC coefficients as
    // BandBlocks keeps them.
    void Add(const int16_t* block, uint64_t mask, int component) {
        AddWith(block, mask, component, CountAc);
    }
    // Add, the AC symbols counted by countAc (CountAc's signature): the
    // block coder's own for a whole band.
    template <typename CountAcOf>
    void AddWith(const int16_t* block, uint64_t mask, int n, CountAcOf countAc) {
        if (m_seen[n]) {
            const int category = Category(block[0] - m_previous[n]);
            if (category > kMaxDcBits) m_fits = false;
            ++m_counts.dc[m_pattern.dcTable[n]][category];
        } else {
            m_seen[n] = true;
            m_ends.firstDc[n] = block[0];
        }
        m_previous[n] = block[0];
        if (!countAc(block, mask, m_counts.ac[m_pattern.acTable[n]].data())) m_fits = false;
    }
    // Sets the band's last DC values; false when a coefficient is beyond what
    // baseline Huffman coding can hold.
    bool Finish();

private:
    const McuPattern& m_pattern;
    SymbolCounts& m_counts;
    BandEnds& m_ends;
    std::array<bool, kMaxScanComponents> m_seen{};
    std::array<int, kMaxScanComponents> m_previous{};
    bool m_fits = true;
};

// Counts the symbols of a band, all but the DC difference of each
// component's first block, which depends on the band before (AddFirstDc).
// False when a coefficient is beyond what baseline Huffman coding can hold.
// Compiled for each instruction set with the block coder.
bool CountBand(const BandBlocks& blocks, const McuPattern& pattern, SymbolCounts& counts,
               BandEnds& ends);
void AddFirstDc(const McuPattern& pattern, const BandEnds& ends,
                const std::array<int, kMaxScanComponents>& predictions, SymbolCounts& counts);

// The number of bits the counted symbols take under the codes; false when a
// counted symbol has no code.
bool CountedBits(const SymbolCounts& counts, const HuffmanCodes& codes, uint64_t& bits);

// The band's entropy-coded bits, not yet byte-stuffed, written as if the
// stream before it had left `phase` bits (0..7) of a byte: those lead the
// first byte as zeros and the last byte is filled up with zeros. out gets
// exactly (phase + bits + 7) / 8 bytes; false when the band does not take
// `bits` bits.
bool EmitBand(const BandBlocks& blocks, const McuPattern& pattern, const HuffmanCodes& codes,
              std::array<int, kMaxScanComponents> predictions, int phase, uint64_t bits,
              std::vector<uint8_t>& out);

}  // namespace korvane::fastencode
