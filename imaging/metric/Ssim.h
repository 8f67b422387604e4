#pragma once

#include "imaging/Raster.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::metric {

// One 8-bit plane, rows top to bottom, no padding between rows.
struct LumaPlane {
    std::vector<uint8_t> samples;
    int width = 0;
    int height = 0;
};

// The luma the encoder codes: a greyscale raster's samples as they are, an
// RGB raster's Y as libjpeg computes it (fixed point, 16 fraction bits,
// rounded), so that a plane of the encoded raster and the decoded Y of its
// encoding differ only by what the encoding lost. Empty for other rasters.
LumaPlane LumaOf(const Raster& raster);

// The luma of a JPEG file in memory, decoded by libjpeg straight to its Y
// component (no upsampling, no colour conversion). Empty with a reason on
// failure.
LumaPlane DecodeLuma(const std::vector<unsigned char>& jpeg, std::string& reason);

// The mean structural similarity of two planes of the same size, as
// skimage.metrics.structural_similarity computes it with its defaults for
// 8-bit data: a 7 x 7 uniform window, data range 255, K1 = 0.01,
// K2 = 0.03, sample covariances (divided by 48), averaged over the centres
// of the windows that lie wholly inside the picture. A picture smaller than
// 7 in a side takes the largest odd window that fits; with a window of 1
// only the luminance term counts.
//
// The window sums are integers; each centre's value is computed from them
// by the same double operations in the same order, the centres of a tile
// (a band of 32 rows) are summed left to right and top to bottom, and the
// tiles' sums are added in tile order. So the value is the same at every
// thread count, on every instruction set and on every machine. Tiles run
// on the caller's oneTBB arena. -1 when the sizes differ or are empty.
double MeanSsim(const LumaPlane& a, const LumaPlane& b);

}  // namespace korvane::metric
