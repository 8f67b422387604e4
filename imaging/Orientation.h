#pragma once

#include "imaging/Rotator.h"

namespace korvane {

// What makes a picture upright that a camera stored with an Exif Orientation
// value: 1 upright, 2 mirrored left-right, 3 upside down, 4 mirrored
// top-bottom, 5 mirrored across the main diagonal, 6 needing a clockwise
// quarter turn, 7 mirrored across the other diagonal, 8 needing a
// counter-clockwise quarter turn.
enum class UprightMove {
    None,
    MirrorHorizontal,
    HalfTurn,
    MirrorVertical,
    Transpose,
    Clockwise,
    Transverse,
    CounterClockwise,
};

struct UprightTransform {
    UprightMove move = UprightMove::None;
    bool swapsSize = false;  // the result is H wide and W high
};

// For an Exif Orientation value; 0 and anything outside 1..8 (absent or
// invalid) give None, since a picture is shown as stored then.
UprightTransform UprightTransformFor(int exifOrientation);

// The move applied by the rotator: a new block, or an empty one when it
// cannot be allocated. None is no move: empty too, so a caller checks for it
// first and keeps its block.
PixelBlock ApplyUprightMove(const CRotator& rotator, UprightMove move, const unsigned char* pixels,
                            int width, int height, int components);

}  // namespace korvane
