#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvane {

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
        block.m_data.reset(new (std::nothrow) unsigned char[bytes]);
        if (!block.m_data) return block;
        block.m_size = bytes;
        AdviseHugePages(block.m_data.get(), bytes);
        return block;
    }

    static PixelBlock CopyOf(const unsigned char* data, size_t bytes) {
        PixelBlock block = Allocate(bytes);
        if (!block.empty()) std::memcpy(block.data(), data, bytes);
        return block;
    }

    unsigned char* data() { return m_data.get(); }
    const unsigned char* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_data == nullptr; }
    explicit operator bool() const { return m_data != nullptr; }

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

    std::unique_ptr<unsigned char[]> m_data;
    size_t m_size = 0;
};

}  // namespace korvane
