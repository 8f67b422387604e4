/*
 * Reads a regular file into memory in the constructor, which sets the members only after the last
 * byte has arrived, so a failed or partial read leaves the object empty.
 */
#include "imaging/fastdecode/FileBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace korvane::fastdecode {

FileBytes::FileBytes(std::FILE* stream) {
    if (!stream) return;
    const int descriptor = fileno(stream);
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0)
        return;
    const auto size = static_cast<size_t>(status.st_size);
    std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[size]);
    if (!data) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(descriptor, data.get() + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means that the file ended before the size fstat gave: it is not whole, so nothing
        // is kept.
        if (got <= 0) return;
        done += static_cast<size_t>(got);
    }
    m_data = std::move(data);
    m_size = size;
}

}  // namespace korvane::fastdecode
