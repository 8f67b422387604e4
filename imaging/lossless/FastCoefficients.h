#pragma once

#include "imaging/fastdecode/FastDecode.h"
#include "imaging/lossless/CoefficientPicture.h"

#include <cstddef>

namespace korvane::lossless {

// What libjpeg's header read found, which the fast decoder must agree with.
struct ExpectedFrame {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    CodedColorSpace colorSpace = CodedColorSpace::YCbCr;
};

// Every coefficient of a whole JPEG file in memory from the parallel
// decoder of imaging/fastdecode, baseline and progressive alike, identical
// to jpeg_read_coefficients'; Declined (nothing decided) for anything the
// decoder leaves to libjpeg. The limits' memory cap bounds the planes and
// its stop is asked between scans; `parallel` is the limits'.
fastdecode::FastDecodeResult ReadFastCoefficients(const unsigned char* data, size_t size,
                                                  const ExpectedFrame& expected,
                                                  const fastdecode::FastDecodeLimits& limits,
                                                  CoefficientPicture& picture);

}  // namespace korvane::lossless
