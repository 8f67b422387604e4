/*
 * Turns the code counts and symbols of a Huffman definition into arrays that the segment decoder
 * indexes with the next bits of the stream. HuffmanTable::Build also judges the definition;
 * CombinedAcTable::Build walks the same canonical codes without checking them, so it has to come
 * after the first has returned true. In both look-ups a zero entry sends the decoder to a slower
 * route.
 */
#include "imaging/fastdecode/HuffmanTable.h"

namespace korvane::fastdecode {

bool HuffmanTable::Build(const HuffmanDefinition& definition, bool isDc) {
    lookup.fill(0);
    symbols = definition.symbols;
    int index = 0;
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = definition.counts[length];
        // Added to a code of this length, this gives its index in symbols. With one code of 2 bits
        // and two of 3 bits, the 3-bit codes are 2 and 3, the offset is 1 - 2 = -1, and they map
        // to symbols 1 and 2.
        valueOffset[length] = index - code;
        for (int i = 0; i < count; ++i, ++index, ++code) {
            // libjpeg refuses a length whose codes reach the all-ones code.
            if (code + 1 >= (1 << length)) return false;
            if (isDc && definition.symbols[index] > 15) return false;
            if (length <= kLookupBits) {
                const int spread = kLookupBits - length;
                const int first = code << spread;
                for (int fill = 0; fill < (1 << spread); ++fill)
                    lookup[first + fill] =
                        static_cast<uint16_t>(length << 8 | definition.symbols[index]);
            }
        }
        maxCode[length] = count ? code - 1 : -1;
        code <<= 1;
    }
    maxCode[17] = INT32_MAX;  // ends the search of a code that no table holds
    return true;
}

void CombinedAcTable::Build(const HuffmanDefinition& definition, int shift, int maxSize,
                            bool eobRuns) {
    entries.fill(0);
    int index = 0;
    uint32_t code = 0;
    for (int length = 1; length <= kBits; ++length, code <<= 1) {
        for (int i = 0; i < definition.counts[length]; ++i, ++index, ++code) {
            const int symbol = definition.symbols[index];
            const int run = symbol >> 4;
            const int size = symbol & 15;
            // The loop header still advances index and code, so the codes that follow keep their
            // values.
            if (size > maxSize) continue;
            const int extra = size ? size : (eobRuns && run < 15 ? run : 0);
            const int taken = length + extra;
            if (taken > kBits) {
                const uint32_t entry =
                    static_cast<uint32_t>(symbol) << 8 | kCodeOnly | static_cast<uint32_t>(length);
                const int spread = kBits - length;
                for (uint32_t fill = 0; fill < (1u << spread); ++fill)
                    entries[(code << spread) + fill] = entry;
                continue;
            }
            for (uint32_t bits = 0; bits < (1u << extra); ++bits) {
                long value = 0;
                if (size) {
                    // With size 3, bits 010 give 2 - 8 + 1 = -5, while 101 stays 5.
                    const long extended = bits < (1u << (size - 1))
                                              ? static_cast<long>(bits) - (1L << size) + 1
                                              : static_cast<long>(bits);
                    value = extended * (1L << shift);
                    if (value < -32768 || value > 32767) continue;
                } else if (run < 15) {
                    value = eobRuns ? (1L << run) + bits : 1;
                }
                const uint32_t entry = static_cast<uint32_t>(value & 0xFFFF) << 16 |
                                       static_cast<uint32_t>(symbol) << 8 |
                                       static_cast<uint32_t>(taken);
                const int spread = kBits - taken;
                // Code 10 of 2 bits followed by the extra bit 1 gives 101, shifted by 7 to 640;
                // entries 640 to 767 all hold it, whatever the 7 bits after it are.
                const uint32_t first = ((code << extra) | bits) << spread;
                for (uint32_t fill = 0; fill < (1u << spread); ++fill)
                    entries[first + fill] = entry;
            }
        }
    }
}

}  // namespace korvane::fastdecode
