#pragma once

#include "fileio/UniqueFile.h"
#include "i18n/Messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace korvane {

// A source file opened for reading, with the status of the very file that
// was opened; file is null and reason says why when it could not be.
struct RegularFile {
    UniqueFile file;
    struct stat status {};
    std::string reason;
    explicit operator bool() const { return file != nullptr; }
};

inline const char* NotARegularFileReason() {
    return Tr("일반 파일이 아님");
}

// Opens only regular files. O_NONBLOCK keeps the open of a FIFO without a
// writer (or a device) from blocking; the type is checked on the descriptor,
// not the path, so nothing can be swapped in between. Sockets fail the open
// itself (ENXIO) and are reported the same way.
inline RegularFile OpenRegularFile(const std::string& path) {
    RegularFile result;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.reason = errno == ENXIO ? NotARegularFileReason() : ErrnoText(errno).c_str();
        return result;
    }
    if (fstat(fd, &result.status) != 0) {
        result.reason = ErrnoText(errno);
        close(fd);
        return result;
    }
    if (!S_ISREG(result.status.st_mode)) {
        result.reason = NotARegularFileReason();
        close(fd);
        return result;
    }
    // Reads of a regular file never block, but the flag would show through
    // to anything that inspects the descriptor.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.file.reset(fdopen(fd, "rb"));
    if (!result.file) {
        result.reason = ErrnoText(errno);
        close(fd);
    }
    return result;
}

}  // namespace korvane
