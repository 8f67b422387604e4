#pragma once

#include "imaging/PixelBlock.h"

namespace korvane {

// Quarter and half turns of an interleaved block, whole pixels moved without
// filtering. Each call returns a new W x H x C block, empty when it cannot be
// allocated; the source is only read.
class CRotator {
public:
    virtual ~CRotator() = default;

    PixelBlock RotateClockwise(const unsigned char* pixels, int width, int height,
                               int components) const;
    PixelBlock RotateHalfTurn(const unsigned char* pixels, int width, int height,
                              int components) const;
    PixelBlock RotateCounterClockwise(const unsigned char* pixels, int width, int height,
                                      int components) const;
};

}  // namespace korvane
