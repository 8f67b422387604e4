#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

// An interleaved 8-bit picture: rows top to bottom, pixels left to right, the
// components of one pixel adjacent, no padding between rows. The block is
// allocated with operator new[] and owned by whoever holds the Raster.
struct Raster {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    int components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
};

// Byte count of a width x height x components block, or 0 when it cannot be
// represented in size_t or any factor is not positive.
size_t RasterBlockSize(long long width, long long height, long long components);
