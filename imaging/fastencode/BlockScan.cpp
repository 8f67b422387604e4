// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fastencode/BlockScan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/fastencode/NonzeroMask-inl.h"

#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BlockScan.h"

#include <array>

#ifndef KORVANE_FASTENCODE_ROW_TO_ZIGZAG
#define KORVANE_FASTENCODE_ROW_TO_ZIGZAG
namespace korvane::fastencode {
// kRowToZigzag[row][bits]: the zigzag mask of a block whose nonzero
// coefficients are those of `bits` in row `row` (natural order).
inline constexpr auto kRowToZigzag = [] {
    std::array<std::array<uint64_t, 256>, 8> table{};
    for (int row = 0; row < 8; ++row)
        for (int bits = 0; bits < 256; ++bits)
            for (int column = 0; column < 8; ++column)
                if (bits & (1 << column))
                    table[row][bits] |= uint64_t{1} << kNaturalToZigzag[8 * row + column];
    return table;
}();
}  // namespace korvane::fastencode
#endif

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

uint64_t NonzeroMaskPerTarget(const int16_t* block) {
    return NonzeroMaskHere(block);
}

uint64_t ZigzagAcMaskPerTarget(const int16_t* block) {
    // Each byte of the natural mask (a row of the block) to its bits in
    // zigzag order, then together: a fixed cost, no loop over the bits.
    const uint64_t natural = NonzeroMaskHere(block);
    uint64_t zigzag = 0;
    for (int row = 0; row < 8; ++row)
        zigzag |= kRowToZigzag[row][(natural >> (8 * row)) & 0xFF];
    return zigzag & ~uint64_t{1};
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::fastencode
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::fastencode {

HWY_EXPORT(NonzeroMaskPerTarget);
HWY_EXPORT(ZigzagAcMaskPerTarget);

uint64_t NonzeroMask(const int16_t* block) {
    return HWY_DYNAMIC_DISPATCH(NonzeroMaskPerTarget)(block);
}

uint64_t ZigzagAcMask(const int16_t* block) {
    return HWY_DYNAMIC_DISPATCH(ZigzagAcMaskPerTarget)(block);
}

}  // namespace korvane::fastencode
#endif
