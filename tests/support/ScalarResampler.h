#pragma once

#include <vector>

// The resize formulas written out plainly, one sample at a time, with the
// whole intermediate held in memory. The oracle for the fast resampler: both
// must give the same bytes.
namespace scalar_reference {

// The weight runs of one axis, one after the other, for output positions 0 to
// dstSize - 1.
std::vector<double> Weights(int srcSize, int dstSize);

// The resized block, or an empty one for invalid sizes.
std::vector<unsigned char> Resample(const unsigned char* pixels, int width, int height,
                                    int components, int newWidth, int newHeight);

}  // namespace scalar_reference
