// The nonzero mask of a block by vector compares, for the files that
// Highway's foreach_target compiles once per instruction set.
#if defined(KORVANE_FASTENCODE_NONZERO_MASK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KORVANE_FASTENCODE_NONZERO_MASK_INL_H_
#undef KORVANE_FASTENCODE_NONZERO_MASK_INL_H_
#else
#define KORVANE_FASTENCODE_NONZERO_MASK_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Bit i set where block[i] of 64 is nonzero.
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

}  // namespace HWY_NAMESPACE
}  // namespace korvane::fastencode
HWY_AFTER_NAMESPACE();

#endif
