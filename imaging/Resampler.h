#pragma once

#include "imaging/PixelBlock.h"

#include <memory>

namespace korvane {

// Separable Lanczos-3 scaling of an interleaved 8-bit block: a horizontal pass
// into doubles, then a vertical pass into samples truncated toward zero and
// clamped. Every build and thread count gives the same bytes.
//
// Large resizes run on the cores of the calling task arena (oneTBB), in tiles
// that compute the horizontal values they need band by band instead of
// holding the whole intermediate; small ones stay on the calling thread.
class CResampler {
public:
    CResampler();
    virtual ~CResampler() = default;

    // A new newWidth x newHeight x components block, empty on invalid sizes
    // or allocation failure. pixels is only read.
    PixelBlock Resample(const unsigned char* pixels, int width, int height, int components,
                        int newWidth, int newHeight) const;

    // The weight runs of one axis, one after the other, or null when the
    // table cannot be allocated.
    std::unique_ptr<double[]> BuildWeights(int srcSize, int dstSize) const;

private:
    int m_clamp[512];
};

}  // namespace korvane
