#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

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

// Frees a block and takes its bytes off the count.
struct CountedDelete {
    size_t bytes = 0;
    void operator()(unsigned char* block) const {
        PixelBytes::live -= bytes;
        delete[] block;
    }
};

// An owned block of pixel bytes with its size; moved, never copied by
// accident. Empty means "no block": allocation failed or a stage refused.
class PixelBlock {
public:
    PixelBlock() = default;
    PixelBlock(PixelBlock&&) noexcept = default;
    PixelBlock& operator=(PixelBlock&&) noexcept = default;
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;

    // A block of `bytes` bytes, empty when it cannot be allocated. A large
    // block is fresh memory whose first touch costs a page fault every 4 KiB;
    // asking for huge pages cuts that cost by about ten on a photograph-sized
    // block. The request is a hint: the block is the same either way.
    static PixelBlock Allocate(size_t bytes) {
        PixelBlock block;
        if (bytes == 0) return block;
        block.m_data = Owner(new (std::nothrow) unsigned char[bytes], CountedDelete{bytes});
        if (!block.m_data) return block;
        block.m_size = bytes;
        PixelBytes::Add(bytes);
        AdviseHugePages(block.m_data.get(), bytes);
        return block;
    }

    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_data == nullptr; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    using Owner = std::unique_ptr<unsigned char[], CountedDelete>;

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

    Owner m_data;
    size_t m_size = 0;
};

}  // namespace korvane
