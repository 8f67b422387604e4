// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/fastencode/BlockScan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/fastencode/NonzeroMask-inl.h"

#include "imaging/fastencode/BlockScan.h"

HWY_BEFORE_NAMESPACE();
namespace korvane::fastencode {
namespace HWY_NAMESPACE {

uint64_t NonzeroMaskPerTarget(const int16_t* block) {
    return NonzeroMaskHere(block);
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::fastencode
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::fastencode {

HWY_EXPORT(NonzeroMaskPerTarget);

uint64_t NonzeroMask(const int16_t* block) {
    return HWY_DYNAMIC_DISPATCH(NonzeroMaskPerTarget)(block);
}

}  // namespace korvane::fastencode
#endif
