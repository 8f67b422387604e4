#pragma once

#include "imaging/progressive/CoefficientMasks.h"
#include "imaging/progressive/ScanCoder.h"

#include <array>
#include <vector>

namespace korvane::progressive {

// A part ss..se of a component's AC band.
struct AcPart {
    int ss = 1, se = 63;
};

// The whole band, then for each split the parts below and above it.
std::vector<AcPart> PartsOf(const std::vector<int>& splits);

// The tallies of the AC scans of one component over every part of PartsOf
// at once, as ScanCoder counts each of them alone over the whole picture:
// first scans at point transform al, or (refinement) the scans refining
// from al + 1 to al. One walk over the blocks: a symbol is added at the
// position of the coefficient it ends and of the one before it, so each
// part's sums come from those positions' sums; a part above a split starts
// with the first coefficient after it, counted once by the split; each
// part's end-of-block runs come from the blocks that code a symbol in it,
// found 64 blocks at a time. tallies[i] is part i's (AC table `table`);
// codable[i] false where a coefficient of the part is beyond a first scan's
// reach at al.
void CountParts(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                int component, int al, bool refinement, const std::vector<int>& splits, int table,
                std::vector<Tally>& tallies, std::vector<bool>& codable);

}  // namespace korvane::progressive
