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
    bytes.clear();
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size < 0)
        return false;
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    if (!toImageEnd && fileSize > limit) return false;
    ImageEndFinder finder;
    bool lost = false;  // the finder lost its way: the whole file, as libjpeg reads it
    for (;;) {
        const uint64_t held = bytes.size();
        const uint64_t target = toImageEnd && !lost
                                    ? std::min(fileSize, std::max<uint64_t>(kFirstRead, held * 2))
                                    : fileSize;
        if (target > limit) return false;
        if (target > held) {
            try {
                bytes.resize(static_cast<size_t>(target));
            } catch (const std::bad_alloc&) {
                std::vector<unsigned char>().swap(bytes);
                return false;
            }
            size_t got = 0;
            if (!ReadAt(descriptor, bytes.data() + held, static_cast<size_t>(target - held), held,
                        got))
                return false;
            bytes.resize(static_cast<size_t>(held + got));
            if (got < target - held) return true;  // the file is shorter than it was
        }
        if (!toImageEnd || lost) return true;
        switch (finder.Look(bytes.data(), bytes.size())) {
            case ImageEndFinder::State::Found:
                bytes.resize(finder.End());
                return true;
            case ImageEndFinder::State::Lost:
                lost = true;
                break;
            case ImageEndFinder::State::NeedMore:
                if (bytes.size() >= fileSize) return true;  // no EOI: the whole file
                break;
        }
    }
}

bool ReadRestOfFile(int descriptor, uint64_t size, std::vector<unsigned char>& bytes) {
    const size_t held = bytes.size();
    if (held > size) return false;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    size_t got = 0;
    const bool read = ReadAt(descriptor, bytes.data() + held, bytes.size() - held, held, got);
    return read && got == bytes.size() - held;
}

FileBytes::FileBytes(std::FILE* stream, uint64_t limit) {
    if (!stream || !ReadSourceBytes(fileno(stream), true, limit, m_bytes) || m_bytes.empty())
        std::vector<unsigned char>().swap(m_bytes);
}

}  // namespace korvane::fastdecode
