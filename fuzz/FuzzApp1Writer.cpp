// ComposeWithApp1 of an arbitrary encoding and payload, as the file job
// builds every result in memory. Input: 2 bytes payload length (big-endian,
// clamped to what is there), the payload, then the encoding's bytes.
#include "jpegfile/App1Writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t length = static_cast<size_t>(data[0]) << 8 | data[1];
    if (length > size - 2) length = size - 2;
    // Copies of exactly their sizes, so that AddressSanitizer sees any read
    // outside them.
    const std::vector<unsigned char> payload(data + 2, data + 2 + length);
    const std::vector<unsigned char> encoded(data + 2 + length, data + size);

    std::vector<unsigned char> result;
    if (ComposeWithApp1(encoded.data(), encoded.size(), payload.data(), static_cast<int>(length),
                        result)) {
        // A result always starts with SOI and the carried APP1 segment.
        if (result.size() < 6 + length) std::abort();
        const unsigned char head[4] = {0xFF, 0xD8, 0xFF, 0xE1};
        if (std::memcmp(result.data(), head, 4) != 0) std::abort();
        if ((static_cast<size_t>(result[4]) << 8 | result[5]) != length + 2) std::abort();
        if (length > 0 && std::memcmp(result.data() + 6, payload.data(), length) != 0) std::abort();
        // Nothing is made up: the result holds at most the encoding besides.
        if (result.size() > 6 + length + encoded.size()) std::abort();
    }
    return 0;
}
