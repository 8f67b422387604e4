#pragma once

// libjpeg's own answers for a JPEG file in memory, to compare the fast path
// with: the pixels of jpeg_read_scanlines at the library's defaults and the
// coefficients of jpeg_read_coefficients, each with the warnings the library
// gave. Free of the test framework, so that the fuzz targets share it.

#include <cstddef>
#include <cstdint>
#include <vector>

struct ReferencePixels {
    bool ok = false;
    std::vector<int> warningCodes;  // msg_code of each warning, in order
    bool headerOk = false;          // the header was read: the fields below are set
    int warnings = 0;
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    int colorSpace = 0;  // J_COLOR_SPACE of the output
    std::vector<unsigned char> pixels;
};
// maxPixels (0: any) refuses, with headerOk false, a picture that claims more.
ReferencePixels ReferenceDecode(const unsigned char* data, size_t size, uint64_t maxPixels = 0);

struct ReferenceCoefficients {
    bool ok = false;
    int warnings = 0;
    struct Plane {
        int width = 0, height = 0;  // in blocks
        std::vector<int16_t> coefficients;
    };
    std::vector<Plane> planes;
};
ReferenceCoefficients ReferenceReadCoefficients(const unsigned char* data, size_t size);
