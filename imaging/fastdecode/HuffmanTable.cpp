#include "imaging/fastdecode/HuffmanTable.h"

namespace korvane::fastdecode {

bool HuffmanTable::Build(const HuffmanDefinition& definition, bool isDc) {
    lookup.fill(0);
    symbols = definition.symbols;
    int index = 0;
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = definition.counts[length];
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

}  // namespace korvane::fastdecode
