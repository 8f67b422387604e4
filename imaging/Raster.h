#pragma once

#include "imaging/PixelBlock.h"

#include <cstddef>

namespace korvane {

// What the samples of a raster mean. Only the codec maps these to and from
// the JPEG library's own codes.
enum class ColorSpace { Unknown, Grayscale, Rgb, Cmyk };

// An interleaved 8-bit picture: rows top to bottom, pixels left to right, the
// components of one pixel adjacent, no padding between rows. It owns its
// block; a stage takes it and returns a new one (imaging/PictureStages.h).
struct Raster {
    PixelBlock pixels;
    int width = 0;
    int height = 0;
    int components = 0;
    ColorSpace colorSpace = ColorSpace::Unknown;

    // The one way our code makes a raster: a block of exactly width x height
    // x components bytes with what its samples are. Any other block (an
    // empty one: a failed allocation or a refused stage) makes an empty
    // raster, no block and every field zero.
    static Raster Of(PixelBlock pixels, int width, int height, int components,
                     ColorSpace colorSpace);
    // A fresh block for such a raster, its samples not yet written; empty
    // when its size cannot be represented or allocated.
    static Raster Allocate(int width, int height, int components, ColorSpace colorSpace);
};

// Byte count of a width x height x components block, or 0 when it cannot be
// represented in size_t or any factor is not positive.
size_t RasterBlockSize(long long width, long long height, long long components);

}  // namespace korvane
