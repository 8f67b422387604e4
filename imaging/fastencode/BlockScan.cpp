// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fastencode/BlockScan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BlockScan.h"

#include <bit>
#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE uint64_t NonzeroMaskHere(const int16_t* block) {
    const hn::ScalableTag<int16_t> d;
    const size_t lanes = hn::Lanes(d);
    uint64_t mask = 0;
    if (lanes < 8 || 64 % lanes != 0) {  // a vector shorter than a byte of mask bits
        for (int i = 0; i < 64; ++i)
            mask |= static_cast<uint64_t>(block[i] != 0) << i;
        return mask;
    }
    // Each vector's lanes fill whole bytes of the mask, lane 0 lowest.
    uint8_t bytes[8] = {};
    const auto zero = hn::Zero(d);
    for (size_t i = 0; i < 64; i += lanes)
        hn::StoreMaskBits(d, hn::Ne(hn::LoadU(d, block + i), zero), bytes + i / 8);
    for (int i = 0; i < 8; ++i)
        mask |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return mask;
}

uint64_t NonzeroMaskPerTarget(const int16_t* block) {
    return NonzeroMaskHere(block);
}

uint64_t ZigzagAcMaskPerTarget(const int16_t* block) {
    // Most coefficients are zero: only the others are placed in zigzag order.
    uint64_t nonzero = NonzeroMaskHere(block) & ~uint64_t{1};
    uint64_t zigzag = 0;
    while (nonzero != 0) {
        zigzag |= uint64_t{1} << kNaturalToZigzag[std::countr_zero(nonzero)];
        nonzero &= nonzero - 1;
    }
    return zigzag;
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
