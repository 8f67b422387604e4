#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace korvane::fastdecode {

// Where a JPEG stream held in memory ends, found as the bytes arrive: the
// first EOI marker outside a segment, passing over segments by their
// lengths and over entropy-coded data (stuffed bytes, restart markers) as
// libjpeg does, so that the decoder never needs a byte beyond it.
class ImageEndFinder {
public:
    enum class State { NeedMore, Found, Lost };
    // Looks on through the first size bytes (a longer prefix of the same
    // stream at each call).
    State Look(const unsigned char* data, size_t size);
    // After Found: the bytes up to and including EOI.
    size_t End() const { return m_end; }

private:
    size_t m_pos = 0;
    bool m_entropy = false;
    size_t m_end = 0;
};

// Reads a regular file's descriptor with pread (the descriptor's offset does
// not move) after the bytes already held from its start: up to its EOI
// (toImageEnd) or the whole file, in both cases at most limit bytes. False
// when the bytes wanted are beyond the limit or cannot be read; bytes holds
// what was read then.
bool ReadSourceBytes(int descriptor, bool toImageEnd, uint64_t limit,
                     std::vector<unsigned char>& bytes);

// The file's bytes after those held, until bytes holds size of them or the
// file ends; false only on a read error.
bool ReadFileUpTo(int descriptor, uint64_t size, std::vector<unsigned char>& bytes);

// The same, to exactly size bytes: false also when the file ends before.
bool ReadRestOfFile(int descriptor, uint64_t size, std::vector<unsigned char>& bytes);

// The bytes of an open file that its decoder needs, up to its EOI, read
// without moving the descriptor's offset (a mapping would die with SIGBUS
// should the file shrink while it is read). Empty when they cannot be read
// within the limit, which only means that the fast path does not take the
// file.
class FileBytes {
public:
    FileBytes(int descriptor, uint64_t limit);

    const unsigned char* Data() const { return m_bytes.data(); }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

}  // namespace korvane::fastdecode
