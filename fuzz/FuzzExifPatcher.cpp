// PatchExifDimensions on arbitrary payloads. The first 8 bytes give the new
// width and height; the rest is the payload, copied into a block of exactly
// its size so that AddressSanitizer sees any access outside it.
#include "jpegfile/JpegFileUtil.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int32_t width = 0;
    int32_t height = 0;
    std::memcpy(&width, data, 4);
    std::memcpy(&height, data + 4, 4);
    const size_t length = size - 8;
    if (length > 65533) return 0;  // an APP1 payload is never longer

    std::unique_ptr<unsigned char[]> payload(new unsigned char[length > 0 ? length : 1]);
    std::memcpy(payload.get(), data + 8, length);
    const CJpegFileUtil util;
    util.PatchExifDimensions(payload.get(), static_cast<int>(length), width, height);
    // Patching twice with the same values changes nothing more.
    std::unique_ptr<unsigned char[]> once(new unsigned char[length > 0 ? length : 1]);
    std::memcpy(once.get(), payload.get(), length);
    util.PatchExifDimensions(payload.get(), static_cast<int>(length), width, height);
    if (std::memcmp(once.get(), payload.get(), length) != 0) std::abort();
    return 0;
}
