#pragma once

// Pixel blocks as the tests make and watch them.

#include "imaging/PixelBlock.h"

#include <cstddef>
#include <cstring>

// A block holding a copy of the bytes; empty when it cannot be allocated.
inline korvane::PixelBlock CopyToBlock(const unsigned char* data, size_t bytes) {
    korvane::PixelBlock block = korvane::PixelBlock::Allocate(bytes);
    if (!block.empty()) std::memcpy(block.data(), data, bytes);
    return block;
}

// The peak of the blocks alive brought down to what is alive now, so that
// a test sees the peak of what it runs next.
inline void ResetPixelPeak() {
    korvane::PixelBytes::peak = korvane::PixelBytes::live.load();
}
