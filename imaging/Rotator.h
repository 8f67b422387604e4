#pragma once

#include "imaging/PixelBlock.h"

namespace korvane {

// Quarter and half turns and mirror images of an interleaved block, whole
// pixels moved without filtering. Each call returns a new W x H x C block,
// empty when it cannot be allocated; the source is only read.
class CRotator {
public:
    virtual ~CRotator() = default;

    PixelBlock RotateClockwise(const unsigned char* pixels, int width, int height,
                               int components) const;
    PixelBlock RotateHalfTurn(const unsigned char* pixels, int width, int height,
                              int components) const;
    PixelBlock RotateCounterClockwise(const unsigned char* pixels, int width, int height,
                                      int components) const;

    // Left and right swapped; W x H.
    PixelBlock MirrorHorizontal(const unsigned char* pixels, int width, int height,
                                int components) const;
    // Top and bottom swapped; W x H.
    PixelBlock MirrorVertical(const unsigned char* pixels, int width, int height,
                              int components) const;
    // Mirrored across the diagonal from the top left corner: source pixel
    // (x, y) goes to (y, x); the result is H wide and W high.
    PixelBlock Transpose(const unsigned char* pixels, int width, int height, int components) const;
    // Mirrored across the diagonal from the top right corner: source pixel
    // (x, y) goes to (H - 1 - y, W - 1 - x); the result is H wide and W high.
    PixelBlock Transverse(const unsigned char* pixels, int width, int height, int components) const;
};

}  // namespace korvane
