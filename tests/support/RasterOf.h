#pragma once

#include "imaging/Raster.h"
#include "tests/support/TestFiles.h"

#include <algorithm>

// A raster holding a copy of pixels: greyscale with one component, RGB
// with three.
inline korvane::Raster RasterOf(int width, int height, int components, const Bytes& pixels) {
    korvane::Raster raster;
    raster.width = width;
    raster.height = height;
    raster.components = components;
    raster.colorSpace = components == 1 ? korvane::ColorSpace::Grayscale : korvane::ColorSpace::Rgb;
    raster.pixels = korvane::PixelBlock::Allocate(pixels.size());
    std::copy(pixels.begin(), pixels.end(), raster.pixels.data());
    return raster;
}
