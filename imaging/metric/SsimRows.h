#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::metric {

// The Y of count RGB samples as libjpeg computes it (LumaOf).
void LumaOfRgb(const uint8_t* rgb, size_t count, uint8_t* luma);

// The sums over the window's rows of one band of centres, column by
// column: both planes, the squares of both together (the value only needs
// their sum) and their product, each an array of the picture's width.
struct ColumnSums {
    int32_t* a;
    int32_t* b;
    int32_t* squares;
    int32_t* ab;
};

// sums += row (rowA, rowB of width samples).
void AddRow(const uint8_t* rowA, const uint8_t* rowB, int width, const ColumnSums& sums);

// sums += the row entering the window - the row leaving it.
void MoveWindow(const uint8_t* enterA, const uint8_t* enterB, const uint8_t* leaveA,
                const uint8_t* leaveB, int width, const ColumnSums& sums);

// The SSIM of the windows of `window` columns starting at columns
// [first, end) of the band, into values[0 .. end - first). Each value is
// made from the integer window sums by the same double operations as the
// scalar rule of Ssim.h (every intermediate an exact integer, then two
// products and a quotient), so it is the same on every instruction set.
// The window sums are at most 2 * 49 * 255 * 255, so they and the products
// below stay within 32 bits.
void WindowValues(const ColumnSums& sums, int window, int first, int end, double* values);

}  // namespace korvane::metric
