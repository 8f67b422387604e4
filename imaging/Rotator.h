#pragma once

// Quarter and half turns of an interleaved block, whole pixels moved without
// filtering. Each call returns a new W x H x C block (operator new[]) or null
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
};
