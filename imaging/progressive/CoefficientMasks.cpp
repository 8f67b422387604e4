/*
 * Precomputes, for the blocks inside each component's real dimensions, which coefficients stay
 * nonzero at each point transform. Build sizes all storage first, then fills it row by row, in
 * sequence or across oneTBB tasks. Each row writes only its own stretch, so the tasks share the
 * vectors without locking.
 */
#include "imaging/progressive/CoefficientMasks.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdlib>
#include <new>

namespace korvane::progressive {

namespace {

// The magnitude is taken as an int, so -32768 has a valid absolute value. A coefficient of -5 at k
// = 3 gives 5, 2, 1, 0 after shifts of 0 to 3, so bit 3 is set in the first three masks and clear
// in the last.
void MaskRow(const fastdecode::CoefficientPlane& plane, int row, int columns, uint64_t* out) {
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
        // Dropping planes already sized leaves no half-built set behind; Block must not be called
        // after this failure.
        m_planes.clear();
        return false;
    }
    for (size_t c = 0; c < m_planes.size(); ++c) {
        const fastdecode::FrameComponent& component = picture.frame.components[c];
        const fastdecode::CoefficientPlane& plane = picture.image.planes[c];
        // The stride is the component's width in blocks, not the coefficient plane's, which may be
        // wider.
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
