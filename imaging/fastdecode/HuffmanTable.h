#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <array>
#include <cstdint>

namespace korvane::fastdecode {

// A Huffman table ready for decoding: codes of up to kLookupBits bits are
// found with one look-up, longer ones by the canonical code ranges.
struct HuffmanTable {
    static constexpr int kLookupBits = 9;
    // (length << 8) | symbol; 0 where the code is longer than kLookupBits.
    std::array<uint16_t, 1 << kLookupBits> lookup{};
    std::array<int32_t, 18> maxCode{};  // largest code of each length, -1: none
    std::array<int32_t, 17> valueOffset{};
    std::array<uint8_t, 256> symbols{};

    // False where libjpeg refuses the table (more codes than a length
    // holds, a DC symbol above 15).
    bool Build(const HuffmanDefinition& definition, bool isDc);
};

// An AC table for one scan that decodes a code together with its extra
// bits in one look-up of the next kBits bits.
struct CombinedAcTable {
    static constexpr int kBits = 10;
    // Set in an entry that holds the code alone: its extra bits reach past
    // kBits and are read after it.
    static constexpr uint32_t kCodeOnly = 0x80;
    // (value << 16) | (symbol << 8) | bits taken: the value is the
    // coefficient (the extra bits extended, times 2^shift) or, for an
    // end-of-band symbol, the run's length. Where only the code fits in
    // kBits, (symbol << 8) | kCodeOnly | the code's length. 0 where the
    // code is longer, or the value is left to the slow path.
    std::array<uint32_t, 1 << kBits> entries{};

    // From a table that Build accepted. Symbols of more than maxSize bits are
    // left out, and so are coefficients that do not fit in 16 bits; with
    // eobRuns an end-of-band symbol takes `run` extra bits (progressive
    // scans), else none.
    void Build(const HuffmanDefinition& definition, int shift, int maxSize, bool eobRuns);
};

}  // namespace korvane::fastdecode
