#pragma once

#include "imaging/BlockPool.h"

#include <array>
#include <cstddef>
#include <cstdint>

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
// each block's 64 coefficients in zigzag order, the order the entropy coder
// takes them (ForwardBlocks alone keeps natural order, libjpeg's JBLOCK),
// and for each block the mask of its nonzero AC coefficients (bit k: zigzag
// position k).
class BandBlocks {
public:
    // Room of its own for blockCount blocks, left unset; false when memory
    // is short. The room comes from the block pool: within a run, an
    // earlier file's.
    bool Allocate(size_t blockCount) {
        m_ownCoefficients = PooledBlock::Take(blockCount * 64 * sizeof(int16_t));
        m_ownMasks = PooledBlock::Take(blockCount * sizeof(uint64_t));
        if (blockCount > 0 && (m_ownCoefficients.empty() || m_ownMasks.empty())) return false;
        m_coefficients = reinterpret_cast<int16_t*>(m_ownCoefficients.data());
        m_masks = reinterpret_cast<uint64_t*>(m_ownMasks.data());
        m_capacity = blockCount;
        m_count = 0;
        return true;
    }
    // Room for blockCount blocks that another owner holds for longer than
    // this band (one block for all bands of a picture: one large block is
    // taken again whole by the next picture, where many bands' sizes would
    // not fit the next picture's).
    void Lend(int16_t* coefficients, uint64_t* masks, size_t blockCount) {
        m_ownCoefficients = {};
        m_ownMasks = {};
        m_coefficients = coefficients;
        m_masks = masks;
        m_capacity = blockCount;
        m_count = 0;
    }
    // Room for blockCount blocks: the lent room when it holds them, else a
    // room of its own.
    bool Reserve(size_t blockCount) {
        if (m_coefficients && blockCount <= m_capacity) {
            m_count = 0;
            return true;
        }
        return Allocate(blockCount);
    }
    size_t Capacity() const { return m_capacity; }
    size_t Count() const { return m_count; }
    // The next block to fill; its mask is set with SetMask.
    int16_t* Append() { return m_coefficients + m_count++ * 64; }
    void SetMask(size_t block, uint64_t mask) { m_masks[block] = mask; }

    const int16_t* Block(size_t block) const { return m_coefficients + block * 64; }
    uint64_t Mask(size_t block) const { return m_masks[block]; }
    const uint64_t* Masks() const { return m_masks; }

private:
    PooledBlock m_ownCoefficients, m_ownMasks;
    int16_t* m_coefficients = nullptr;
    uint64_t* m_masks = nullptr;
    size_t m_capacity = 0, m_count = 0;
};

}  // namespace korvane::fastencode
