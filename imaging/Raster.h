#pragma once

#include "imaging/PixelBlock.h"

#include <cstddef>

namespace korvane {

// What the samples of a raster mean. Only the codec maps these to and from
// the JPEG library's own codes.
enum class ColorSpace { Unknown, Grayscale, Rgb, Cmyk };

// An interleaved 8-bit picture: rows top to bottom, pixels left to right, the
// components of one pixel adjacent, no padding between rows. It owns its
// block; a stage takes it by reference and returns a new one.
struct Raster {
    PixelBlock pixels;
    int width = 0;
    int height = 0;
    int components = 0;
    ColorSpace colorSpace = ColorSpace::Unknown;
};

// Byte count of a width x height x components block, or 0 when it cannot be
// represented in size_t or any factor is not positive.
size_t RasterBlockSize(long long width, long long height, long long components);

}  // namespace korvane
