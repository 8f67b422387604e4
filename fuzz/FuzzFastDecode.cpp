// The fast decoder on arbitrary bytes, against libjpeg: it may decline any
// file, but a file it decodes must be one that libjpeg decodes without a
// warning of damage, to exactly the same pixels.
#include "imaging/DecodeGuard.h"
#include "imaging/fastdecode/FastDecode.h"
#include "tests/support/FastDecodeExpected.h"
#include "tests/support/LibJpegReference.h"

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Pictures that claim more pixels would only trip the memory limit.
    const ReferencePixels reference = ReferenceDecode(data, size, 4u << 20);
    if (!reference.headerOk) return 0;
    const fastdecode::ExpectedPicture expected = ExpectedOf(reference);
    fastdecode::FastDecodeLimits limits;
    limits.memoryCap = 256u << 20;
    limits.maxScans = 100;
    limits.parallel = (size & 1) != 0;  // one thread and several
    limits.progressiveOnly = false;
    Raster raster;
    if (fastdecode::DecodeFast(data, size, expected, limits, raster) !=
        fastdecode::FastDecodeResult::Decoded)
        return 0;
    if (!reference.ok) std::abort();
    for (int code : reference.warningCodes)
        if (DamageReason(code)) std::abort();
    if (raster.pixels.size() != reference.pixels.size() ||
        std::memcmp(raster.pixels.data(), reference.pixels.data(), reference.pixels.size()) != 0)
        std::abort();
    return 0;
}
