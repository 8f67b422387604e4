#pragma once

#include "tests/support/ByteBuilders.h"

#include <cstdint>

// A small camera-like Exif APP1 payload: "Exif\0\0", a TIFF header, IFD0 with
// Make, Orientation (SHORT) and the Exif IFD pointer, then the Exif IFD with
// the pixel dimensions (LONG). The tags stand at fixed places, so the payload
// made for orientation 1 and the final size is what the program's in-place
// rewriting of a payload made for another orientation and size must give.
inline Bytes OrientedExif(int orientation, uint32_t width, uint32_t height,
                          bool bigEndian = false) {
    auto put = [bigEndian](Bytes& out, uint32_t value, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<unsigned char>(value >> (8 * (bigEndian ? n - 1 - i : i))));
    };
    auto entry = [&](Bytes& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put(out, tag, 2);
        put(out, type, 2);
        put(out, count, 4);
        if (type == 3) {  // a SHORT stands in the first two bytes of the field
            put(out, value, 2);
            put(out, 0, 2);
        } else {
            put(out, value, 4);
        }
    };
    Bytes tiff = bigEndian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    put(tiff, 42, 2);
    put(tiff, 8, 4);
    const uint32_t exifIfd = 8 + 2 + 3 * 12 + 4;
    put(tiff, 3, 2);
    entry(tiff, 0x010F, 2, 3, bigEndian ? 0x4B4F0000u : 0x00004F4Bu);  // Make "KO"
    entry(tiff, 0x0112, 3, 1, static_cast<uint32_t>(orientation));
    entry(tiff, 0x8769, 4, 1, exifIfd);
    put(tiff, 0, 4);
    put(tiff, 2, 2);
    entry(tiff, 0xA002, 4, 1, width);
    entry(tiff, 0xA003, 4, 1, height);
    put(tiff, 0, 4);
    return Cat({{'E', 'x', 'i', 'f', 0, 0}, tiff});
}
