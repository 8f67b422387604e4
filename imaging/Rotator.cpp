/*
 * Builds seven kinds of turned or mirrored copy of an interleaved pixel block by moving whole
 * pixels to computed places. Each public method hands Turn a table of four functions for its move;
 * Turn allocates the result, picks the function by component count and runs it. The two quarter
 * turns and the two diagonal flips share one tiled loop, RowsToColumns, while the half turn and
 * the two mirrors walk memory straight through. No state is kept between calls. The moves rely on
 * source and destination being separate blocks, which holds because Turn writes only into a block
 * it has just allocated.
 */
#include "imaging/Rotator.h"

#include "imaging/PixelBlock.h"
#include "imaging/Raster.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace korvane {

namespace {

// Quarter turns read a tile's source rows and write its destination rows, so
// both sides stay in cache; 64 x 64 pixels of up to 4 bytes fit in L1 twice.
constexpr int kTile = 64;

// One pixel moved with the widest copy its component count allows.
template <int kComponents>
struct PixelCopy {
    static void Copy(unsigned char* dst, const unsigned char* src, int) {
        if constexpr (kComponents == 1) {
            *dst = *src;
        } else if constexpr (kComponents == 3) {
            // Exactly three bytes are written. A four-byte copy would spill into the neighbouring
            // pixel, and past the end of the block at its last pixel.
            std::memcpy(dst, src, 2);
            dst[2] = src[2];
        } else if constexpr (kComponents == 4) {
            // Going through memcpy and a local word moves four bytes together without requiring
            // either pointer to be aligned for a 32-bit access.
            std::uint32_t word;
            std::memcpy(&word, src, sizeof word);
            std::memcpy(dst, &word, sizeof word);
        }
    }
};

// Any other count: the components one byte at a time, in order.
template <>
struct PixelCopy<0> {
    static void Copy(unsigned char* dst, const unsigned char* src, int components) {
        for (int j = 0; j < components; ++j)
            dst[j] = src[j];
    }
};

// The four moves that make source rows destination columns. Source pixel
// (x, y) goes to destination row x (or W - 1 - x when kLastRowFirst), column y
// (or H - 1 - y when kBottomUp): clockwise is <false, true>, counter-clockwise
// <true, false>, transpose <false, false>, transverse <true, true>.
template <int kComponents, bool kLastRowFirst, bool kBottomUp>
void RowsToColumns(const unsigned char* src, unsigned char* dst, int width, int height, int c) {
    const size_t pixel = static_cast<size_t>(c);
    const size_t srcRow = static_cast<size_t>(width) * pixel;
    for (int y0 = 0; y0 < height; y0 += kTile) {
        const int y1 = y0 + kTile < height ? y0 + kTile : height;
        // Destination column of the tile's first source row. Bottom-up, with height 100 and y0 =
        // 64, it is 35 and falls to 0 as y runs to 99; otherwise it starts at y0 and rises.
        const size_t column = kBottomUp ? static_cast<size_t>(height - 1 - y0) : y0;
        for (int x0 = 0; x0 < width; x0 += kTile) {
            const int x1 = x0 + kTile < width ? x0 + kTile : width;
            for (int x = x0; x < x1; ++x) {
                // The destination has width rows of height pixels. For a 3 x 2 source turned
                // clockwise, pixel (2, 0) has row 2 and column 1, so d starts at pixel 2 * 2 + 1 =
                // 5, the last one.
                const size_t row = kLastRowFirst ? static_cast<size_t>(width - 1 - x) : x;
                const unsigned char* s = src + static_cast<size_t>(y0) * srcRow + x * pixel;
                unsigned char* d = dst + (row * height + column) * pixel;
                for (int y = y0; y < y1; ++y, s += srcRow) {
                    PixelCopy<kComponents>::Copy(d, s, c);
                    if constexpr (kBottomUp)
                        d -= pixel;
                    else
                        d += pixel;
                }
            }
        }
    }
}

// A 3 x 2 source with rows abc and def becomes three rows: da, eb, fc.
template <int kComponents>
void TurnClockwise(const unsigned char* src, unsigned char* dst, int width, int height, int c) {
    RowsToColumns<kComponents, false, true>(src, dst, width, height, c);
}
// Rows abc and def become cf, be, ad.
template <int kComponents>
void TurnCounterClockwise(const unsigned char* src, unsigned char* dst, int width, int height,
                          int c) {
    RowsToColumns<kComponents, true, false>(src, dst, width, height, c);
}
template <int kComponents>
void FlipAcrossMainDiagonal(const unsigned char* src, unsigned char* dst, int width, int height,
                            int c) {
    RowsToColumns<kComponents, false, false>(src, dst, width, height, c);
}
// Rows abc and def become fc, eb, da.
template <int kComponents>
void FlipAcrossOtherDiagonal(const unsigned char* src, unsigned char* dst, int width, int height,
                             int c) {
    RowsToColumns<kComponents, true, true>(src, dst, width, height, c);
}

// Each row's pixels in reverse order; both sides are walked row by row.
template <int kComponents>
void FlipLeftRight(const unsigned char* src, unsigned char* dst, int width, int height, int c) {
    const size_t pixel = static_cast<size_t>(c);
    const size_t row = static_cast<size_t>(width) * pixel;
    for (int y = 0; y < height; ++y, src += row, dst += row) {
        const unsigned char* s = src;
        // Starts at the row's last pixel: three pixels of four bytes give offsets 8, 4 and 0.
        unsigned char* d = dst + row - pixel;
        for (int x = 0; x < width; ++x, s += pixel, d -= pixel) {
            PixelCopy<kComponents>::Copy(d, s, c);
        }
    }
}

// Whole rows in reverse order, so one row copy moves every pixel of it.
void FlipTopBottom(const unsigned char* src, unsigned char* dst, int width, int height, int c) {
    const size_t row = static_cast<size_t>(width) * static_cast<size_t>(c);
    unsigned char* d = dst + static_cast<size_t>(height - 1) * row;
    for (int y = 0; y < height; ++y, src += row, d -= row)
        std::memcpy(d, src, row);
}

// Pixel k goes to pixel W * H - 1 - k: both sides are walked in order.
template <int kComponents>
void TurnHalf(const unsigned char* src, unsigned char* dst, int width, int height, int c) {
    const size_t pixel = static_cast<size_t>(c);
    const size_t count = static_cast<size_t>(width) * height;
    // Treating the block as one run reverses rows and columns together: in a 3 x 2 block, pixel 1
    // at (1, 0) goes to pixel 4 at (1, 1).
    unsigned char* d = dst + (count - 1) * pixel;
    for (size_t k = 0; k < count; ++k, src += pixel, d -= pixel) {
        PixelCopy<kComponents>::Copy(d, src, c);
    }
}

using TurnFunction = void (*)(const unsigned char*, unsigned char*, int, int, int);

// One instance of the same move per pixel size, so the component count is tested once per image
// and not once per pixel.
struct TurnShapes {
    TurnFunction one, three, four, other;
};

PixelBlock Turn(const TurnShapes& shapes, const unsigned char* pixels, int width, int height,
                int components) {
    PixelBlock out = PixelBlock::Allocate(RasterBlockSize(width, height, components));
    // Without a destination no move may run, so the empty block goes back to the caller as the
    // failure result.
    if (out.empty()) return out;
    // Counts other than 1, 3 and 4, such as 2, keep this default, which reads the count at run
    // time.
    TurnFunction turn = shapes.other;
    if (components == 1) turn = shapes.one;
    if (components == 3) turn = shapes.three;
    if (components == 4) turn = shapes.four;
    turn(pixels, out.data(), width, height, components);
    return out;
}

constexpr TurnShapes kClockwise{TurnClockwise<1>, TurnClockwise<3>, TurnClockwise<4>,
                                TurnClockwise<0>};
constexpr TurnShapes kCounterClockwise{TurnCounterClockwise<1>, TurnCounterClockwise<3>,
                                       TurnCounterClockwise<4>, TurnCounterClockwise<0>};
constexpr TurnShapes kHalf{TurnHalf<1>, TurnHalf<3>, TurnHalf<4>, TurnHalf<0>};
constexpr TurnShapes kLeftRight{FlipLeftRight<1>, FlipLeftRight<3>, FlipLeftRight<4>,
                                FlipLeftRight<0>};
// Copying whole rows depends on the pixel size only through the row length, so one function fills
// all four slots.
constexpr TurnShapes kTopBottom{FlipTopBottom, FlipTopBottom, FlipTopBottom, FlipTopBottom};
constexpr TurnShapes kMainDiagonal{FlipAcrossMainDiagonal<1>, FlipAcrossMainDiagonal<3>,
                                   FlipAcrossMainDiagonal<4>, FlipAcrossMainDiagonal<0>};
constexpr TurnShapes kOtherDiagonal{FlipAcrossOtherDiagonal<1>, FlipAcrossOtherDiagonal<3>,
                                    FlipAcrossOtherDiagonal<4>, FlipAcrossOtherDiagonal<0>};

}  // namespace

// The result is height pixels wide and width pixels high; callers must swap the two when they read
// it.
PixelBlock CRotator::RotateClockwise(const unsigned char* pixels, int width, int height,
                                     int components) const {
    return Turn(kClockwise, pixels, width, height, components);
}

PixelBlock CRotator::RotateHalfTurn(const unsigned char* pixels, int width, int height,
                                    int components) const {
    return Turn(kHalf, pixels, width, height, components);
}

PixelBlock CRotator::RotateCounterClockwise(const unsigned char* pixels, int width, int height,
                                            int components) const {
    return Turn(kCounterClockwise, pixels, width, height, components);
}

PixelBlock CRotator::MirrorHorizontal(const unsigned char* pixels, int width, int height,
                                      int components) const {
    return Turn(kLeftRight, pixels, width, height, components);
}

PixelBlock CRotator::MirrorVertical(const unsigned char* pixels, int width, int height,
                                    int components) const {
    return Turn(kTopBottom, pixels, width, height, components);
}

PixelBlock CRotator::Transpose(const unsigned char* pixels, int width, int height,
                               int components) const {
    return Turn(kMainDiagonal, pixels, width, height, components);
}

PixelBlock CRotator::Transverse(const unsigned char* pixels, int width, int height,
                                int components) const {
    return Turn(kOtherDiagonal, pixels, width, height, components);
}

}  // namespace korvane
