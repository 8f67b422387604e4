#pragma once

#include "imaging/Raster.h"
#include "imaging/fastdecode/FrameLayout.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvane::fastdecode {

// What libjpeg's header read found, which the fast path must agree with.
struct ExpectedPicture {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    ColorSpace colorSpace = ColorSpace::Unknown;   // of the samples libjpeg gives
    bool huffman8Bit = true;                       // 8-bit samples, Huffman-coded
    CodedColors codedColors = CodedColors::Other;  // of the coded components
};

struct FastDecodeLimits {
    // libjpeg's cap on its own allocations: the coefficient arrays must fit
    // in it as they would in libjpeg's.
    uint64_t memoryCap = 0;
    int maxScans = 500;
    // Asked between scans and bands; true ends the decode as stopped.
    std::function<bool()> stop;
    bool parallel = true;
    // Measured (bench/decode-bench): libjpeg decodes a baseline photograph
    // about twice as fast as this path on one core and, with or without
    // restart markers, no slower on all cores (the band-by-band path of a
    // file with restart intervals holds few coefficients, the other one all
    // of them on top of the raster). So only progressive files are taken
    // unless this is false (the tests take every kind).
    bool progressiveOnly = true;
};

// The one rule for which files the fast path takes, by their header: 8-bit
// Huffman-coded YCbCr given as RGB, or greyscale; only progressive files
// while limits.progressiveOnly holds. CJpegDecoder asks it before it reads
// a file whole for this path; DecodeFast asks it again for its own callers
// and then declines a file whose stream says otherwise.
bool TakesPicture(const ExpectedPicture& expected, const FastDecodeLimits& limits);

enum class FastDecodeResult {
    Decoded,
    Declined,  // nothing decided: libjpeg decodes the file instead
    Stopped,
};

// The picture of a whole JPEG file in memory, pixel for pixel what libjpeg
// gives at its defaults, or Declined for anything but plain 8-bit Huffman
// YCbCr or greyscale data without a flaw. The raster is only filled when
// Decoded.
FastDecodeResult DecodeFast(const unsigned char* data, size_t size, const ExpectedPicture& expected,
                            const FastDecodeLimits& limits, Raster& raster);

}  // namespace korvane::fastdecode
