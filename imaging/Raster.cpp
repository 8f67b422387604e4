/*
 * Computes block sizes without overflow and joins a block to its dimensions only when the byte
 * counts agree, so a raster made here is either complete or empty.
 */
#include "imaging/Raster.h"

#include <limits>
#include <utility>

namespace korvane {

size_t RasterBlockSize(long long width, long long height, long long components) {
    if (width <= 0 || height <= 0 || components <= 0) return 0;
    const auto max = std::numeric_limits<size_t>::max();
    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const auto c = static_cast<size_t>(components);
    // Dividing first avoids a product that wraps: with a 32-bit size_t, 70000 x 70000 gives 0
    // because 4294967295 / 70000 is only 61356.
    if (w > max / h) return 0;
    if (w * h > max / c) return 0;
    return w * h * c;
}

Raster Raster::Of(PixelBlock pixels, int width, int height, int components, ColorSpace colorSpace) {
    Raster raster;
    const size_t bytes = RasterBlockSize(width, height, components);
    if (pixels.empty() || bytes == 0 || pixels.size() != bytes) return raster;
    raster.pixels = std::move(pixels);
    raster.width = width;
    raster.height = height;
    raster.components = components;
    raster.colorSpace = colorSpace;
    return raster;
}

Raster Raster::Allocate(int width, int height, int components, ColorSpace colorSpace) {
    // A size that cannot be represented arrives as 0 bytes, and Of refuses it whatever block comes
    // back.
    return Of(PixelBlock::Allocate(RasterBlockSize(width, height, components)), width, height,
              components, colorSpace);
}

}  // namespace korvane
