// FindApp1 on a memory stream and ReadApp1Payload on a file with the same
// bytes: both must agree, and the payload must lie inside the input.
#include "fuzz/FuzzFiles.h"
#include "jpegfile/JpegFileUtil.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CJpegFileUtil util;
    int foundOffset = -1;
    int foundLength = -1;
    bool found = false;
    if (size > 0) {
        // fmemopen copies nothing: the stream reads the fuzzer's own buffer.
        FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!stream) return 0;
        found = util.FindApp1(stream, foundOffset, foundLength);
        std::fclose(stream);
    }

    const std::string path = FuzzPath("input.jpg");
    WriteFuzzFile(path, data, size);
    int offset = -1;
    int length = -1;
    std::unique_ptr<unsigned char[]> payload(util.ReadApp1Payload(path, offset, length));
    if (payload) {
        if (!found || offset != foundOffset || length != foundLength) std::abort();
        if (offset < 0 || length < 0 || static_cast<size_t>(offset) + length > size) std::abort();
        if (std::memcmp(payload.get(), data + offset, static_cast<size_t>(length)) != 0)
            std::abort();
    }
    return 0;
}
