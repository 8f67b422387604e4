#include "fileio/OpenRegularFile.h"
#include "jpegfile/JpegFileUtil.h"
#include "jpegfile/UniqueFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <new>

long long CJpegFileUtil::QueryFileSize(const std::string& path) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool CJpegFileUtil::QueryModTime(const std::string& path, long long& seconds) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    seconds = static_cast<long long>(st.st_mtime);
    return true;
}

bool CJpegFileUtil::StampFileTime(const std::string& sourcePath,
                                  const std::string& destPath) const {
    long long seconds = 0;
    if (!QueryModTime(sourcePath, seconds)) return false;
    // Whole seconds for access and modification; Linux has no settable
    // creation time. A destination that is missing keeps nothing to stamp,
    // and the result only tells whether the source time was read.
    struct stat st;
    if (stat(destPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    utimensat(AT_FDCWD, destPath.c_str(), times, 0);
    return true;
}

namespace {

// The whole source in one block, read from a regular file only; null when
// it cannot be read. size is its length.
std::unique_ptr<unsigned char[]> ReadWholeFile(const std::string& path, size_t& size) {
    RegularFile source = OpenRegularFile(path);
    if (!source) return nullptr;
    if (std::fseek(source.file.get(), 0, SEEK_END) != 0) return nullptr;
    const long end = std::ftell(source.file.get());
    if (end < 0 || std::fseek(source.file.get(), 0, SEEK_SET) != 0) return nullptr;
    size = static_cast<size_t>(end);
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
    if (!block) return nullptr;
    if (std::fread(block.get(), 1, size, source.file.get()) != size) return nullptr;
    return block;
}

}  // namespace

bool CJpegFileUtil::CopyFileStamped(const std::string& sourcePath,
                                    const std::string& destPath) const {
    size_t size = 0;
    const std::unique_ptr<unsigned char[]> block = ReadWholeFile(sourcePath, size);
    if (!block) return false;

    UniqueFile dest(std::fopen(destPath.c_str(), "wb"));
    if (!dest) return false;
    const bool written = std::fwrite(block.get(), 1, size, dest.get()) == size;
    const bool closed = std::fclose(dest.release()) == 0;
    if (!written || !closed) return false;
    return StampFileTime(sourcePath, destPath);
}

bool CJpegFileUtil::CopyFileInto(const std::string& sourcePath, FILE* dest) const {
    size_t size = 0;
    const std::unique_ptr<unsigned char[]> block = ReadWholeFile(sourcePath, size);
    if (!block) return false;
    return std::fwrite(block.get(), 1, size, dest) == size && std::fflush(dest) == 0;
}
