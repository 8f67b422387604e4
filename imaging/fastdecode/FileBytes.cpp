#include "imaging/fastdecode/FileBytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace korvane::fastdecode {

namespace {

constexpr unsigned char kEoi = 0xD9;
constexpr unsigned char kSos = 0xDA;
constexpr unsigned char kSoi = 0xD8;
constexpr unsigned char kTem = 0x01;
// The first read takes most photographs' headers and data at once; each
// further read doubles what is held.
constexpr size_t kFirstRead = size_t{1} << 20;

bool IsRestart(unsigned char code) {
    return code >= 0xD0 && code <= 0xD7;
}

// pread until count bytes are in or the file ends; false on an error.
bool ReadAt(int descriptor, unsigned char* into, size_t count, uint64_t offset, size_t& got) {
    got = 0;
    while (got < count) {
        const ssize_t n =
            pread(descriptor, into + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

ImageEndFinder::State ImageEndFinder::Look(const unsigned char* data, size_t size) {
    for (;;) {
        if (m_entropy) {
            // Entropy-coded data runs to the first 0xFF followed by neither a
            // stuffed zero, a fill byte nor a restart marker.
            const void* found =
                m_pos < size ? std::memchr(data + m_pos, 0xFF, size - m_pos) : nullptr;
            if (!found) {
                m_pos = size;
                return State::NeedMore;
            }
            const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
            if (at + 1 >= size) {
                m_pos = at;
                return State::NeedMore;
            }
            const unsigned char next = data[at + 1];
            if (next == 0x00 || IsRestart(next)) {
                m_pos = at + 2;
            } else if (next == 0xFF) {
                m_pos = at + 1;
            } else {
                m_pos = at;
                m_entropy = false;
            }
            continue;
        }
        // Between segments: stray bytes are passed over up to a 0xFF, fill
        // bytes up to the marker code.
        while (m_pos < size && data[m_pos] != 0xFF)
            ++m_pos;
        size_t code = m_pos + 1;
        while (code < size && data[code] == 0xFF)
            ++code;
        if (code >= size) return State::NeedMore;
        const unsigned char marker = data[code];
        if (marker == kEoi) {
            m_end = code + 1;
            return State::Found;
        }
        if (marker == 0x00 || marker == kSoi || marker == kTem || IsRestart(marker)) {
            m_pos = code + 1;
            continue;
        }
        if (code + 2 >= size) return State::NeedMore;
        const size_t length = size_t{data[code + 1]} << 8 | data[code + 2];
        if (length < 2) return State::Lost;
        if (code + 1 + length > size) return State::NeedMore;
        m_pos = code + 1 + length;
        m_entropy = marker == kSos;
    }
}

bool ReadSourceBytes(int descriptor, bool toImageEnd, uint64_t limit,
                     std::vector<unsigned char>& bytes) {
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < 0)
        return false;
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    if (!toImageEnd && fileSize > limit) return false;
    ImageEndFinder finder;
    bool lost = false;   // the finder lost its way: the whole file, as libjpeg reads it
    bool ended = false;  // the file is shorter than it was
    for (;;) {
        if (toImageEnd && !lost && !bytes.empty()) {
            const ImageEndFinder::State state = finder.Look(bytes.data(), bytes.size());
            if (state == ImageEndFinder::State::Found) {
                bytes.resize(finder.End());
                return true;
            }
            lost = state == ImageEndFinder::State::Lost;
        }
        const uint64_t held = bytes.size();
        if (held >= fileSize || ended) return true;  // all of it, with no EOI
        const uint64_t target = toImageEnd && !lost
                                    ? std::min(fileSize, std::max<uint64_t>(kFirstRead, held * 2))
                                    : fileSize;
        if (target > limit) return false;
        if (!ReadFileUpTo(descriptor, target, bytes)) return false;
        ended = bytes.size() < target;
    }
}

bool ReadFileUpTo(int descriptor, uint64_t size, std::vector<unsigned char>& bytes) {
    const size_t held = bytes.size();
    if (held >= size) return true;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        bytes.resize(held);
        return false;
    }
    size_t got = 0;
    const bool read = ReadAt(descriptor, bytes.data() + held, bytes.size() - held, held, got);
    bytes.resize(held + got);
    return read;
}

bool ReadRestOfFile(int descriptor, uint64_t size, std::vector<unsigned char>& bytes) {
    return bytes.size() <= size && ReadFileUpTo(descriptor, size, bytes) && bytes.size() == size;
}

FileBytes::FileBytes(int descriptor, uint64_t limit) {
    if (descriptor < 0 || !ReadSourceBytes(descriptor, true, limit, m_bytes) || m_bytes.empty())
        std::vector<unsigned char>().swap(m_bytes);
}

}  // namespace korvane::fastdecode
