#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace korvane::fastencode {

inline constexpr int kMaxScanComponents = 4;
inline constexpr int kMaxBlocksInMcu = 10;  // libjpeg's C_MAX_BLOCKS_IN_MCU

// How the blocks of one MCU of the single scan are made up, as libjpeg's
// compressor lays them out at its defaults.
struct McuPattern {
    int componentsInScan = 0;
    int blocksInMcu = 0;
    std::array<int, kMaxBlocksInMcu> component{};  // the scan component of each block
    std::array<int, kMaxScanComponents> dcTable{}, acTable{};

    bool operator==(const McuPattern&) const = default;
};

// The quantised blocks of one horizontal band of the picture, exactly as
// libjpeg's compressor hands them to its entropy encoder: MCU after MCU,
// each block's 64 coefficients in natural order (libjpeg's JBLOCK), and for
// each block the mask of its nonzero AC coefficients in the order the
// entropy coder takes them (bit k: zigzag position k).
class BandBlocks {
public:
    // Room for blockCount blocks, left unset; false when memory is short.
    bool Allocate(size_t blockCount) {
        try {
            m_coefficients = std::make_unique_for_overwrite<int16_t[]>(blockCount * 64);
            m_masks = std::make_unique_for_overwrite<uint64_t[]>(blockCount);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_capacity = blockCount;
        m_count = 0;
        return true;
    }
    size_t Capacity() const { return m_capacity; }
    size_t Count() const { return m_count; }
    // The next block to fill; its mask is set with SetMask.
    int16_t* Append() { return m_coefficients.get() + m_count++ * 64; }
    void SetMask(size_t block, uint64_t mask) { m_masks[block] = mask; }

    const int16_t* Block(size_t block) const { return m_coefficients.get() + block * 64; }
    uint64_t Mask(size_t block) const { return m_masks[block]; }

private:
    std::unique_ptr<int16_t[]> m_coefficients;
    std::unique_ptr<uint64_t[]> m_masks;
    size_t m_capacity = 0, m_count = 0;
};

}  // namespace korvane::fastencode
