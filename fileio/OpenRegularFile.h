#pragma once

#include "fileio/UniqueFd.h"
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
    bool notRegular = false;  // it is there, but a FIFO, device, folder or socket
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
        result.notRegular = errno == ENXIO;
        result.reason = result.notRegular ? NotARegularFileReason() : ErrnoText(errno).c_str();
        return result;
    }
    if (fstat(fd, &result.status) != 0) {
        result.reason = ErrnoText(errno);
        close(fd);
        return result;
    }
    if (!S_ISREG(result.status.st_mode)) {
        result.notRegular = true;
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

// A regular file opened for reading as a descriptor: name in the open
// folder (AT_FDCWD: a path), never following a link there with noFollow
// (error is then ELOOP). The same rules as OpenRegularFile, checked on the
// descriptor.
struct RegularFd {
    UniqueFd fd;
    struct stat status {};
    std::string reason;
    int error = 0;
    bool notRegular = false;
    explicit operator bool() const { return static_cast<bool>(fd); }
};

inline RegularFd OpenRegularAt(int folder, const std::string& name, bool noFollow) {
    RegularFd result;
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    UniqueFd fd(openat(folder, name.c_str(), flags));
    if (!fd) {
        result.error = errno;
        result.notRegular = errno == ENXIO;
        result.reason = result.notRegular ? NotARegularFileReason() : ErrnoText(errno).c_str();
        return result;
    }
    if (fstat(fd.Get(), &result.status) != 0) {
        result.error = errno;
        result.reason = ErrnoText(errno);
        return result;
    }
    if (!S_ISREG(result.status.st_mode)) {
        result.notRegular = true;
        result.reason = NotARegularFileReason();
        return result;
    }
    const int status = fcntl(fd.Get(), F_GETFL);
    if (status >= 0) fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK);
    result.fd = std::move(fd);
    return result;
}

}  // namespace korvane
