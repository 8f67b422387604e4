// Preloaded into a program (LD_PRELOAD) to make it meet a file system
// without O_TMPFILE: every open with that flag fails with EOPNOTSUPP, as on
// such a file system; every other open goes to the C library. When
// NO_TMPFILE_LOG names a file, each refusal appends a line to it, so a test
// can tell that the program asked.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return false;
    if (const char* log = std::getenv("NO_TMPFILE_LOG")) {
        const int fd =
            ::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "refused\n", 8);
            ::close(fd);
        }
    }
    errno = EOPNOTSUPP;
    return true;
}

}  // namespace

bool RefuseOpen(int, const char*, int flags) {
    return Refused(flags);
}

#include "tests/support/OpenInterposer.h"
