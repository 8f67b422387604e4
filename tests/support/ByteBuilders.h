#pragma once

#include "tests/support/TestFiles.h"

#include <initializer_list>

// Small builders for hand-made JPEG byte fixtures.

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// n bytes that never look like a marker prefix, distinct for each seed.
inline Bytes Filler(size_t n, unsigned char seed = 0x10) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>((seed + i * 7) % 0xF0);
    return bytes;
}

// A marker segment: FF code, length (body + 2, big-endian), body.
inline Bytes Segment(unsigned char code, const Bytes& body) {
    const size_t length = body.size() + 2;
    return Cat({{0xFF, code, static_cast<unsigned char>(length >> 8),
                 static_cast<unsigned char>(length & 0xFF)},
                body});
}
