#pragma once

#include "imaging/BlockPool.h"
#include "imaging/FilesInFlight.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvane {

// The bytes of every pixel block alive in the process, and the most there
// were at once: what the memory budget is there to bound.
struct PixelBytes {
    static inline std::atomic<size_t> live{0};
    static inline std::atomic<size_t> peak{0};
    static void Add(size_t bytes) {
        const size_t now = live += bytes;
        size_t most = peak.load();
        while (now > most && !peak.compare_exchange_weak(most, now)) {
        }
    }
};

// An owned block of pixel bytes with its size; moved, never copied by
// accident. Empty means "no block": allocation failed or a stage refused.
// A large block comes from the block pool (imaging/BlockPool.h): within a
// run, the pages of an earlier file's block, else fresh huge pages.
class PixelBlock {
public:
    PixelBlock() = default;
    PixelBlock(PixelBlock&& other) noexcept
        : m_block(std::move(other.m_block)), m_size(std::exchange(other.m_size, 0)) {}
    PixelBlock& operator=(PixelBlock&& other) noexcept {
        if (this != &other) {
            Uncount();
            m_block = std::move(other.m_block);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;
    ~PixelBlock() { Uncount(); }

    // A block of `bytes` bytes of unspecified content, empty when it cannot
    // be allocated. A large block is fresh memory whose first touch costs a
    // page fault every 4 KiB; with one file in flight, asking for huge pages
    // cuts that cost by about ten on a photograph-sized block. Where several
    // files fault their blocks in at once, the kernel's zeroing of whole
    // huge pages (gone from the cache before they are written) costs more
    // than the faults it saves, so they are not asked for there. The request
    // is a hint: the block is the same either way.
    static PixelBlock Allocate(size_t bytes) {
        PixelBlock block;
        block.m_block = PooledBlock::Take(bytes);
        if (block.m_block.empty()) return block;
        block.m_size = bytes;
        PixelBytes::Add(bytes);
        if (FilesInFlightNow() <= 1) AdviseHugePages(block.m_block.data(), bytes);
        return block;
    }

    unsigned char* data() { return m_block.data(); }
    const unsigned char* data() const { return m_block.data(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_block.empty(); }
    explicit operator bool() const { return !m_block.empty(); }

private:
    static void AdviseHugePages([[maybe_unused]] unsigned char* block,
                                [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        constexpr uintptr_t kHuge = uintptr_t{2} << 20;
        if (bytes < 2 * kHuge) return;
        const auto start = reinterpret_cast<uintptr_t>(block);
        const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (start + bytes) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    }

    void Uncount() {
        PixelBytes::live -= m_size;
        m_size = 0;
    }

    PooledBlock m_block;
    size_t m_size = 0;
};

}  // namespace korvane
