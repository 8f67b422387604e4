#pragma once

#include "imaging/fastdecode/FrameLayout.h"

#include <array>

namespace korvane::lossless {

// The colour space of the coded components, as libjpeg's jpeg_color_space
// names it: it decides which of the JFIF and Adobe markers a writer puts in
// front of the frame and how a reader turns the components into pixels.
enum class CodedColorSpace { Grayscale, YCbCr, Rgb, Cmyk, Ycck };

// A picture as its quantised DCT coefficients: what a lossless re-coding
// reads from the source, turns in whole blocks, and writes again. The frame
// gives the geometry (size, components with their ids, sampling factors and
// quantisation table numbers, the planes' sizes in blocks); the planes hold
// every block in zigzag order, as the fast decoder fills them.
struct CoefficientPicture {
    fastdecode::Frame frame;
    std::array<fastdecode::QuantTable, 4> quantTables;
    fastdecode::CoefficientImage image;
    CodedColorSpace colorSpace = CodedColorSpace::YCbCr;
};

}  // namespace korvane::lossless
