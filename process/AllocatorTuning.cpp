#include "process/AllocatorTuning.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korvane {

void TuneAllocatorOnce() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks up to 256 MiB come from the heap and stay there when freed,
        // so the next file reuses pages that are already mapped.
        constexpr int kBlock = 256 << 20;
        mallopt(M_MMAP_THRESHOLD, kBlock);
        mallopt(M_TRIM_THRESHOLD, kBlock);
    });
#endif
}

}  // namespace korvane
