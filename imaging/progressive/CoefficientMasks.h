#pragma once

#include "imaging/lossless/CoefficientPicture.h"

#include <cstdint>
#include <vector>

namespace korvane::progressive {

// The deepest point transform a scan may take (al), and so the masks kept.
inline constexpr int kDeepestPointTransform = 3;
inline constexpr int kMaskLevels = kDeepestPointTransform + 1;

// For every real block of every component and every point transform al,
// the mask of the zigzag positions whose coefficient is nonzero after it
// (bit k: |coefficient k| >> al != 0): the scans' coders walk these masks
// instead of all the coefficients of their band, and the search counts
// many candidate scans over the same blocks.
class CoefficientMasks {
public:
    // False when memory runs short; on the caller's oneTBB arena when parallel.
    bool Build(const lossless::CoefficientPicture& picture, bool parallel);

    const uint64_t* Block(int component, int row, int column) const {
        const Plane& plane = m_planes[static_cast<size_t>(component)];
        return plane.masks.data() +
               (static_cast<size_t>(row) * plane.width + static_cast<size_t>(column)) * kMaskLevels;
    }

private:
    struct Plane {
        size_t width = 0;
        std::vector<uint64_t> masks;  // kMaskLevels a block, row by row
    };
    std::vector<Plane> m_planes;
};

}  // namespace korvane::progressive
