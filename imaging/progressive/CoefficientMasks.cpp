// Compiled once per instruction set by Highway's foreach_target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/progressive/CoefficientMasks.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "imaging/progressive/CoefficientMasks.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <new>

HWY_BEFORE_NAMESPACE();
namespace korvane::progressive {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// A block's masks, all levels: bit k of level al is |coefficient k| >> al
// != 0, that is coefficient k >= 2^al or <= -2^al (so -32768 needs no
// absolute value that would overflow 16 bits).
void MaskRowPerTarget(const fastdecode::CoefficientPlane& plane, int row, int columns,
                      uint64_t* out) {
#if HWY_TARGET == HWY_SCALAR
    for (int column = 0; column < columns; ++column, out += kMaskLevels) {
        const int16_t* block = plane.Block(row, column);
        uint64_t masks[kMaskLevels] = {};
        for (int k = 0; k < 64; ++k) {
            const int magnitude = std::abs(static_cast<int>(block[k]));
            for (int al = 0; al < kMaskLevels; ++al)
                masks[al] |= static_cast<uint64_t>((magnitude >> al) != 0) << k;
        }
        for (int al = 0; al < kMaskLevels; ++al)
            out[al] = masks[al];
    }
#else
    const hn::FixedTag<int16_t, 8> d;  // eight coefficients, one byte of mask bits
    for (int column = 0; column < columns; ++column, out += kMaskLevels) {
        const int16_t* block = plane.Block(row, column);
        for (int al = 0; al < kMaskLevels; ++al) {
            const auto above = hn::Set(d, static_cast<int16_t>((1 << al) - 1));
            const auto below = hn::Set(d, static_cast<int16_t>(1 - (1 << al)));
            uint64_t mask = 0;
            for (int chunk = 0; chunk < 8; ++chunk) {
                const auto values = hn::LoadU(d, block + chunk * 8);
                const auto nonzero = hn::Or(hn::Gt(values, above), hn::Lt(values, below));
                uint8_t bits = 0;
                hn::StoreMaskBits(d, nonzero, &bits);
                mask |= static_cast<uint64_t>(bits) << (chunk * 8);
            }
            out[al] = mask;
        }
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace korvane::progressive
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace korvane::progressive {

HWY_EXPORT(MaskRowPerTarget);

namespace {

void MaskRow(const fastdecode::CoefficientPlane& plane, int row, int columns, uint64_t* out) {
    HWY_DYNAMIC_DISPATCH(MaskRowPerTarget)(plane, row, columns, out);
}

}  // namespace

bool CoefficientMasks::Build(const lossless::CoefficientPicture& picture, bool parallel) {
    try {
        m_planes.assign(picture.frame.components.size(), Plane{});
        for (size_t c = 0; c < m_planes.size(); ++c) {
            const fastdecode::FrameComponent& component = picture.frame.components[c];
            m_planes[c].width = static_cast<size_t>(component.widthInBlocks);
            m_planes[c].masks.resize(m_planes[c].width *
                                     static_cast<size_t>(component.heightInBlocks) * kMaskLevels);
        }
    } catch (const std::bad_alloc&) {
        m_planes.clear();
        return false;
    }
    for (size_t c = 0; c < m_planes.size(); ++c) {
        const fastdecode::FrameComponent& component = picture.frame.components[c];
        const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        const auto rowAt = [&](int row) {
            return m_planes[c].masks.data() +
                   static_cast<size_t>(row) * m_planes[c].width * kMaskLevels;
        };
        if (parallel) {
            tbb::parallel_for(tbb::blocked_range<int>(0, component.heightInBlocks),
                              [&](const auto& range) {
                                  for (int row = range.begin(); row < range.end(); ++row)
                                      MaskRow(plane, row, component.widthInBlocks, rowAt(row));
                              });
        } else {
            for (int row = 0; row < component.heightInBlocks; ++row)
                MaskRow(plane, row, component.widthInBlocks, rowAt(row));
        }
    }
    return true;
}

}  // namespace korvane::progressive
#endif
