/*
 * Multiplies a raster's three dimensions into a byte count, testing each product before forming
 * it.
 */
#include "imaging/Raster.h"

#include <limits>

namespace korvane {

size_t RasterBlockSize(long long width, long long height, long long components) {
    if (width <= 0 || height <= 0 || components <= 0) return 0;
    const auto max = std::numeric_limits<size_t>::max();
    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const auto c = static_cast<size_t>(components);
    // The division cannot be by zero, as h is at least 1 here.
    if (w > max / h) return 0;
    if (w * h > max / c) return 0;
    return w * h * c;
}

}  // namespace korvane
