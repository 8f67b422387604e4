// FindApp1 on a memory stream, ReadApp1Payload on a file with the same bytes
// and ReadApp1Payload on the bytes themselves: all must agree, and the
// payload must lie inside the input.
#include "fuzz/FuzzFiles.h"
#include "jpegfile/MarkerReader.h"

#include <cstdint>
#include <cstring>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int foundOffset = -1;
    int foundLength = -1;
    bool found = false;
    if (size > 0) {
        // fmemopen copies nothing: the stream reads the fuzzer's own buffer.
        FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (!stream) return 0;
        found = FindApp1(stream, foundOffset, foundLength);
        std::fclose(stream);
    }

    const std::string path = FuzzPath("input.jpg");
    WriteFuzzFile(path, data, size);
    int offset = -1;
    int length = -1;
    const std::optional<Payload> payload = ReadApp1Payload(path, offset, length);
    const std::optional<Payload> inMemory = ReadApp1Payload(data, size);
    if (payload.has_value() != inMemory.has_value()) std::abort();
    if (payload) {
        if (*payload != *inMemory) std::abort();
        if (!found || offset != foundOffset || length != foundLength) std::abort();
        if (offset < 0 || length < 0 || static_cast<size_t>(offset) + length > size) std::abort();
        if (payload->size() != static_cast<size_t>(length)) std::abort();
        if (length > 0 && std::memcmp(payload->data(), data + offset, payload->size()) != 0)
            std::abort();
    }
    return 0;
}
