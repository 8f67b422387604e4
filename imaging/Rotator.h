#pragma once

// Quarter and half turns and mirror images of an interleaved block, whole
// pixels moved without filtering. Each call returns a new W x H x C block (operator new[]) or null
// when it cannot be allocated; the source is only read.
class CRotator {
public:
    virtual ~CRotator() = default;

    unsigned char* RotateClockwise(const unsigned char* pixels, int width, int height,
                                   int components) const;
    unsigned char* RotateHalfTurn(const unsigned char* pixels, int width, int height,
                                  int components) const;
    unsigned char* RotateCounterClockwise(const unsigned char* pixels, int width, int height,
                                          int components) const;

    // Left and right swapped; W x H.
    unsigned char* MirrorHorizontal(const unsigned char* pixels, int width, int height,
                                    int components) const;
    // Top and bottom swapped; W x H.
    unsigned char* MirrorVertical(const unsigned char* pixels, int width, int height,
                                  int components) const;
    // Mirrored across the diagonal from the top left corner: source pixel
    // (x, y) goes to (y, x); the result is H wide and W high.
    unsigned char* Transpose(const unsigned char* pixels, int width, int height,
                             int components) const;
    // Mirrored across the diagonal from the top right corner: source pixel
    // (x, y) goes to (H - 1 - y, W - 1 - x); the result is H wide and W high.
    unsigned char* Transverse(const unsigned char* pixels, int width, int height,
                              int components) const;
};
