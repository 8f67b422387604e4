// The open calls of a program that a preloaded shim (LD_PRELOAD) stands in
// front of: open, open64, openat and openat64 each ask the shim's
// RefuseOpen(folder, path, flags) first (folder is openat's descriptor,
// AT_FDCWD for open), fail with -1 when it says so (it sets errno), and
// otherwise go on to the C library. Included by one source file of each
// shim, which defines RefuseOpen.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>

bool RefuseOpen(int folder, const char* path, int flags);

namespace open_interposer {

using OpenAt = int (*)(int, const char*, int, ...);
using Open = int (*)(const char*, int, ...);

inline mode_t ModeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace open_interposer

#define KORVANE_OPEN_INTERPOSER_AT(name)                                        \
    extern "C" int name(int dirfd, const char* path, int flags, ...) {          \
        va_list args;                                                           \
        va_start(args, flags);                                                  \
        const mode_t mode = open_interposer::ModeOf(flags, args);               \
        va_end(args);                                                           \
        if (RefuseOpen(dirfd, path, flags)) return -1;                          \
        static const auto next =                                                \
            reinterpret_cast<open_interposer::OpenAt>(dlsym(RTLD_NEXT, #name)); \
        return next(dirfd, path, flags, mode);                                  \
    }
#define KORVANE_OPEN_INTERPOSER(name)                                                              \
    extern "C" int name(const char* path, int flags, ...) {                                        \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        const mode_t mode = open_interposer::ModeOf(flags, args);                                  \
        va_end(args);                                                                              \
        if (RefuseOpen(AT_FDCWD, path, flags)) return -1;                                          \
        static const auto next = reinterpret_cast<open_interposer::Open>(dlsym(RTLD_NEXT, #name)); \
        return next(path, flags, mode);                                                            \
    }

KORVANE_OPEN_INTERPOSER_AT(openat)
KORVANE_OPEN_INTERPOSER_AT(openat64)
KORVANE_OPEN_INTERPOSER(open)
KORVANE_OPEN_INTERPOSER(open64)
