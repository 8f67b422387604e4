#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace korvane::fastdecode {

// The whole of an open file, read into memory without moving the stream's
// position (a mapping would die with SIGBUS should the file shrink while it
// is read). Empty when it cannot be read whole, which only means that the
// fast path does not take the file.
class FileBytes {
public:
    explicit FileBytes(std::FILE* stream);

    const unsigned char* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }

private:
    std::unique_ptr<unsigned char[]> m_data;
    size_t m_size = 0;
};

}  // namespace korvane::fastdecode
