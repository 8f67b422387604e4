#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

// Paths in one private folder per fuzzing process, made on first use and
// reused by every input so that the file system does not fill up.
inline const std::string& FuzzFolder() {
    static const std::string folder = [] {
        const char* tmpdir = std::getenv("TMPDIR");
        std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/kfuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

inline std::string FuzzPath(const char* name) {
    return FuzzFolder() + "/" + name;
}

// Writes the bytes to the path, replacing what was there; aborts when it
// cannot, since every later step would only test a missing file.
inline void WriteFuzzFile(const std::string& path, const unsigned char* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}
