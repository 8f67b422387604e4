#include "process/AllocatorTuning.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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

void RestartWithHugePageHeap(char* argv[]) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    static const char kTunable[] = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (tunables && std::strstr(tunables, kTunable)) return;
    const std::string before = tunables ? tunables : "";
    const std::string with = before + (before.empty() ? "" : ":") + kTunable + "=1";
    if (setenv("GLIBC_TUNABLES", with.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not restarted: run on as before.
    if (tunables)
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    else
        unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

}  // namespace korvane
