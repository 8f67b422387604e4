#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane {

// Sizes and times are 64-bit so that neither a large file nor a date after
// 2038 wraps. A size that cannot be read is -1.
long long QueryFileSize(const std::string& path);
bool QueryModTime(const std::string& path, long long& seconds);

// Gives the destination the source's modification time as its access and
// write time. False only when the source's time cannot be read.
bool StampFileTime(const std::string& sourcePath, const std::string& destPath);

// Gives the destination, when it is a regular file, these seconds as its
// access and write time.
void SetFileTime(const std::string& destPath, long long seconds);

// Replaces the destination by a byte copy of the source, then stamps it.
bool CopyFileStamped(const std::string& sourcePath, const std::string& destPath);

// The whole file into bytes, or the whole block into a file created or
// emptied; false with the errno text in reason.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& reason);
bool WriteFileBytes(const std::string& path, const unsigned char* data, size_t size,
                    std::string& reason);

}  // namespace korvane
