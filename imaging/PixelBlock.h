#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// A new pixel block of `bytes` bytes (operator new[], released with
// delete[]), or null when it cannot be allocated. A large block is fresh
// memory from the system whose first touch costs a page fault every 4 KiB;
// asking for huge pages cuts that cost by about ten on a photograph-sized
// block. The request is a hint: the block is the same either way.
inline unsigned char* NewPixelBlock(size_t bytes) {
    auto* block = new (std::nothrow) unsigned char[bytes];
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (block != nullptr && bytes >= 2 * kHuge) {
        const auto start = reinterpret_cast<uintptr_t>(block);
        const uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (start + bytes) & ~(kHuge - 1);
        if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
    return block;
}
