#pragma once

#include "imaging/fastencode/BandBlocks.h"
#include "imaging/fastencode/BitWriter.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace korvane::fastencode {

// Baseline Huffman coding's largest magnitude categories for 8-bit samples.
inline constexpr int kMaxDcBits = 11;
inline constexpr int kMaxAcBits = 10;
inline constexpr int kZeroRun = 0xF0;  // sixteen zeros
inline constexpr int kEndOfBlock = 0x00;

// The magnitude category of a value: the bits of its absolute value.
inline int Category(int value) {
    // The highest bit of 2|v| + 1, never zero: one bit scan, no test for 0.
    const auto magnitude = static_cast<unsigned>(std::abs(value));
    return std::countl_zero(magnitude * 2 + 1) ^ 31;
}

// The extra bits after a category's code: the value itself, or for a
// negative one its ones' complement, in `category` bits.
inline uint32_t ExtraBits(int value, int category) {
    const int stored = value < 0 ? value - 1 : value;
    return static_cast<uint32_t>(stored) & ((1u << category) - 1);
}

// A table's code of each symbol shifted to make room for the symbol's extra
// bits, and the length of both: (code << extra) << 5 | (length + extra), in
// 32 bits (16 + 11 + 5). One load a symbol.
struct EmitTable {
    std::array<uint32_t, 256> entry{};

    // A symbol without a code gets no entry: CountedBits refuses to write it.
    template <typename Code, typename ExtraOf>
    EmitTable(const Code& code, ExtraOf extraOf) {
        for (int s = 0; s < 256; ++s) {
            if (code.length[s] == 0) continue;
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

// The blocks of a band as the entropy coder takes them, each in zigzag order
// (BandBlocks filled by ForwardBand or by the lossless writer). Compiled for
// each instruction set: the bit scans and shifts of the newer ones.

// Copies a block in natural order into zigzag order; returns the mask of its
// nonzero AC coefficients (bit k: zigzag position k), found by vector compares.
uint64_t CopyToZigzag(const int16_t* natural, int16_t* zigzag);

// The mask of a zigzag-order block's nonzero AC coefficients.
uint64_t ZigzagBlockAcMask(const int16_t* zigzag);

// Appends `count` zigzag-order blocks that lie one after another from
// `first`, with their masks: one call for a row of them.
void AppendZigzagBlocks(const int16_t* first, size_t count, BandBlocks& blocks);

// Adds the block's AC symbols to counts (one table's 257); false when a
// coefficient is beyond what baseline Huffman coding can hold.
bool CountAc(const int16_t* zigzag, uint64_t mask, long* counts);

// Writes every block of the band (DC difference from predictions, which
// follow along, then the AC symbols) while the writer stays at or before
// limit; false when it went past.
bool EmitBlocks(const BandBlocks& blocks, const McuPattern& pattern,
                const std::array<EmitTable, 4>& dc, const std::array<EmitTable, 4>& ac,
                std::array<int, kMaxScanComponents>& predictions, BitWriter& writer,
                const uint8_t* limit);

}  // namespace korvane::fastencode
