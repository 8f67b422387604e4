#include "jpegfile/FileUtils.h"

#include "fileio/OpenRegularFile.h"
#include "i18n/Messages.h"
#include "jpegfile/UniqueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvane {

long long QueryFileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool QueryModTime(const std::string& path, long long& seconds) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    seconds = static_cast<long long>(st.st_mtime);
    return true;
}

bool StampFileTime(const std::string& sourcePath, const std::string& destPath) {
    long long seconds = 0;
    if (!QueryModTime(sourcePath, seconds)) return false;
    SetFileTime(destPath, seconds);
    return true;
}

void SetFileTime(const std::string& destPath, long long seconds) {
    // Whole seconds for access and modification; Linux has no settable
    // creation time. A destination that is missing keeps nothing to stamp.
    struct stat st;
    if (stat(destPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    utimensat(AT_FDCWD, destPath.c_str(), times, 0);
}

bool CopyFileStamped(const std::string& sourcePath, const std::string& destPath) {
    std::vector<unsigned char> bytes;
    std::string reason;
    if (!ReadFileBytes(sourcePath, bytes, reason)) return false;
    if (!WriteFileBytes(destPath, bytes.data(), bytes.size(), reason)) return false;
    return StampFileTime(sourcePath, destPath);
}

bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes,
                   std::string& reason) {
    // Only a regular file: a FIFO or a device under a JPEG name would block
    // the read or never end it.
    RegularFile source = OpenRegularFile(path);
    if (!source) {
        reason = source.reason;
        return false;
    }
    UniqueFile file = std::move(source.file);
    const size_t expected =
        source.status.st_size > 0 ? static_cast<size_t>(source.status.st_size) : 0;
    bytes.clear();
    // One read for a regular file; one that grows, or a pipe, goes on in pieces.
    const size_t chunk = expected + 1 > 65536 ? expected + 1 : 65536;
    for (;;) {
        const size_t used = bytes.size();
        bytes.resize(used + chunk);
        const size_t got = std::fread(bytes.data() + used, 1, chunk, file.get());
        bytes.resize(used + got);
        if (got < chunk) break;
    }
    if (std::ferror(file.get())) {
        reason = ErrnoText(errno);
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const unsigned char* data, size_t size,
                    std::string& reason) {
    UniqueFile file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        reason = ErrnoText(errno);
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file.get()) == size;
    if (!written) reason = ErrnoText(errno);
    // The stream buffers its last bytes: a full disk may only show here.
    const bool closed = std::fclose(file.release()) == 0;
    if (written && !closed) reason = ErrnoText(errno);
    return written && closed;
}

}  // namespace korvane
