// PatchExifDimensions on arbitrary payloads. The first 8 bytes give the new
// width and height; the rest is the payload, copied into a block of exactly
// its size so that AddressSanitizer sees any access outside it.
#include "jpegfile/ExifPatcher.h"

#include <cstdint>
#include <cstring>
#include <memory>

using namespace korvane;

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
    // Twice: the second pass walks what the first one wrote. (Patching is not
    // idempotent on hostile blocks whose entries overlap, so only memory
    // safety is checked.)
    PatchExifDimensions(payload.get(), static_cast<int>(length), width, height);
    PatchExifDimensions(payload.get(), static_cast<int>(length), height, width);
    return 0;
}
