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

bool CJpegFileUtil::CopyFileStamped(const std::string& sourcePath,
                                    const std::string& destPath) const {
    UniqueFile source(std::fopen(sourcePath.c_str(), "rb"));
    if (!source) return false;
    if (std::fseek(source.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(source.get());
    if (size < 0 || std::fseek(source.get(), 0, SEEK_SET) != 0) return false;
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
    if (!block) return false;
    if (std::fread(block.get(), 1, static_cast<size_t>(size), source.get()) !=
        static_cast<size_t>(size))
        return false;
    source.reset();

    UniqueFile dest(std::fopen(destPath.c_str(), "wb"));
    if (!dest) return false;
    const bool written = std::fwrite(block.get(), 1, static_cast<size_t>(size), dest.get()) ==
                         static_cast<size_t>(size);
    const bool closed = std::fclose(dest.release()) == 0;
    if (!written || !closed) return false;
    return StampFileTime(sourcePath, destPath);
}
