/*
 * Maps an Exif Orientation value to one of seven moves or none, then runs that move on the
 * rotator. A caller looks up the transform first, uses swapsSize to plan the output size, and
 * calls ApplyUprightMove when the move is not None.
 */
#include "imaging/Orientation.h"

namespace korvane {

UprightTransform UprightTransformFor(int exifOrientation) {
    switch (exifOrientation) {
        case 2:
            return {UprightMove::MirrorHorizontal, false};
        case 3:
            return {UprightMove::HalfTurn, false};
        case 4:
            return {UprightMove::MirrorVertical, false};
        // Values 5 to 8 exchange rows and columns, hence true: a 4000x3000 picture with value 6
        // comes out 3000x4000.
        case 5:
            return {UprightMove::Transpose, true};
        case 6:
            return {UprightMove::Clockwise, true};
        case 7:
            return {UprightMove::Transverse, true};
        case 8:
            return {UprightMove::CounterClockwise, true};
        default:
            return {UprightMove::None, false};
    }
}

PixelBlock ApplyUprightMove(const CRotator& rotator, UprightMove move, const unsigned char* pixels,
                            int width, int height, int components) {
    // width and height are those of pixels as stored, before a swap.
    switch (move) {
        case UprightMove::None:
            return PixelBlock();
        case UprightMove::MirrorHorizontal:
            return rotator.MirrorHorizontal(pixels, width, height, components);
        case UprightMove::HalfTurn:
            return rotator.RotateHalfTurn(pixels, width, height, components);
        case UprightMove::MirrorVertical:
            return rotator.MirrorVertical(pixels, width, height, components);
        case UprightMove::Transpose:
            return rotator.Transpose(pixels, width, height, components);
        case UprightMove::Clockwise:
            return rotator.RotateClockwise(pixels, width, height, components);
        case UprightMove::Transverse:
            return rotator.Transverse(pixels, width, height, components);
        case UprightMove::CounterClockwise:
            return rotator.RotateCounterClockwise(pixels, width, height, components);
    }
    // Reached just by a value outside the enumerators; the empty block reads as failure.
    return PixelBlock();
}

}  // namespace korvane
