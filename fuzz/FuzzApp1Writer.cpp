// WriteWithApp1 of an arbitrary temporary file and payload into a fresh
// destination. Input: 2 bytes payload length (big-endian, clamped to what is
// there), the payload, then the temporary file's bytes.
#include "fuzz/FuzzFiles.h"
#include "jpegfile/JpegFileUtil.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<unsigned char> ReadWhole(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    unsigned char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t length = static_cast<size_t>(data[0]) << 8 | data[1];
    if (length > size - 2) length = size - 2;
    std::unique_ptr<unsigned char[]> payload(new unsigned char[length > 0 ? length : 1]);
    std::memcpy(payload.get(), data + 2, length);

    const std::string tempPath = FuzzPath("encoded.jpg");
    const std::string destPath = FuzzPath("result.jpg");
    WriteFuzzFile(tempPath, data + 2 + length, size - 2 - length);
    std::remove(destPath.c_str());

    const CJpegFileUtil util;
    if (util.WriteWithApp1(tempPath, destPath, payload.get(), static_cast<int>(length))) {
        // A result always starts with SOI and the carried APP1 segment.
        const std::vector<unsigned char> result = ReadWhole(destPath);
        if (result.size() < 6 + length) std::abort();
        const unsigned char head[4] = {0xFF, 0xD8, 0xFF, 0xE1};
        if (std::memcmp(result.data(), head, 4) != 0) std::abort();
        if ((static_cast<size_t>(result[4]) << 8 | result[5]) != length + 2) std::abort();
        if (std::memcmp(result.data() + 6, payload.get(), length) != 0) std::abort();
    }
    std::remove(destPath.c_str());
    return 0;
}
