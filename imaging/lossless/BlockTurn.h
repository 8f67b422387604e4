#pragma once

#include "imaging/Orientation.h"
#include "imaging/lossless/CoefficientPicture.h"

namespace korvane::lossless {

// Whether a picture can be turned in whole blocks: an edge whose partial
// MCUs the move would carry away from the right or bottom cannot be turned
// exactly (the decoder would show the padding), so the move needs the
// picture's width or height to be a whole number of MCUs there.
bool TurnsExactly(const fastdecode::Frame& frame, UprightMove move);

// Drops the partial MCUs of the edges that the move carries away (the
// picture cut at its right and bottom to whole MCUs there), so that it then
// turns exactly; false, leaving the picture as it is, when nothing would be
// left of it.
bool TrimForTurn(CoefficientPicture& picture, UprightMove move);

// The picture turned in whole blocks (each block's coefficients transposed
// and their signs flipped as the move needs; the sampling factors swapped by
// a quarter turn), for a picture that TurnsExactly. False when the planes
// cannot be allocated.
bool TurnBlocks(const CoefficientPicture& source, UprightMove move, CoefficientPicture& turned);

enum class TurnResult {
    Turned,         // exactly
    TrimmedTurned,  // after TrimForTurn
    LeftAsIs,       // could not be turned exactly and was not to be trimmed
    OutOfMemory,
};

// The move on the picture in place: exactly, or with `trim` after dropping
// the partial edge MCUs; otherwise the picture stays as it is.
TurnResult TurnPicture(CoefficientPicture& picture, UprightMove move, bool trim);

}  // namespace korvane::lossless
