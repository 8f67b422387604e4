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

}  // namespace korvane::fastdecode
