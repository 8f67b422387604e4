#pragma once

// What the fast decoder is told to expect of a file, from libjpeg's own
// answers for it: the tests and the fuzz target call it the same way.

#include "imaging/fastdecode/FastDecode.h"
#include "tests/support/LibJpegReference.h"

#include <jpeglib.h>

inline korvane::fastdecode::ExpectedPicture ExpectedOf(const ReferencePixels& reference) {
    using korvane::ColorSpace;
    korvane::fastdecode::ExpectedPicture expected;
    expected.width = reference.width;
    expected.height = reference.height;
    expected.components = reference.components;
    expected.progressive = reference.progressive;
    expected.colorSpace = reference.colorSpace == JCS_RGB         ? ColorSpace::Rgb
                          : reference.colorSpace == JCS_GRAYSCALE ? ColorSpace::Grayscale
                                                                  : ColorSpace::Unknown;
    // The coded colours that output implies, not libjpeg's own answer: the
    // fast decoder's parse of the stream is what decides then.
    expected.codedColors = reference.colorSpace == JCS_RGB ? korvane::fastdecode::CodedColors::YCbCr
                           : reference.colorSpace == JCS_GRAYSCALE
                               ? korvane::fastdecode::CodedColors::Grayscale
                               : korvane::fastdecode::CodedColors::Other;
    return expected;
}
