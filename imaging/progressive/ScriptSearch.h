#pragma once

#include "imaging/lossless/CoefficientPicture.h"
#include "imaging/progressive/CoefficientMasks.h"
#include "imaging/progressive/ScanCoder.h"
#include "imaging/progressive/ScanScript.h"

#include <array>

namespace korvane::progressive {

// libjpeg's own script for the components (jpeg_simple_progression's).
ScanScript DefaultScript(const lossless::CoefficientPicture& picture);

// The smallest script of a fixed, ordered set, by the exact size of each of
// its scans (each scan has tables of its own, so a script's size is the sum
// of its scans'): per component, where its AC band splits, how many bits of
// successive approximation each part starts with and whether their
// refinements are joined; for the DC coefficients, which components share a
// scan and whether they are refined. Ties go to the candidate met first, so
// the choice is the same on any number of threads. Candidates are counted
// on the caller's oneTBB arena when parallel. Candidates that cannot code
// a coefficient (beyond its category's reach at their point transform) are
// left out; false when no candidate can, or the library fails. tallies
// gets the symbols of each scan of the script as counted.
bool ChooseScript(const lossless::CoefficientPicture& picture, const CoefficientMasks& masks,
                  const std::array<int, fastdecode::kMaxComponents>& tableOfComponent,
                  bool parallel, ScanScript& script, std::vector<Tally>& tallies);

}  // namespace korvane::progressive
