// The banded encoder on arbitrary pictures, against libjpeg: it may decline
// a raster, but what it encodes must be libjpeg's bytes exactly.
//
// Input: width and height (two little-endian 16-bit values, taken modulo
// 320, plus one), a byte whose low bit asks for greyscale and whose other
// bits pick the quality, then the samples, repeated to fill the picture.
#include "imaging/JpegCodec.h"
#include "imaging/fastencode/FastEncode.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 5;
    if (size < kHeader) return 0;
    Raster raster;
    raster.width = 1 + (data[0] | data[1] << 8) % 320;
    raster.height = 1 + (data[2] | data[3] << 8) % 320;
    const bool grey = (data[4] & 1) != 0;
    const int quality = 1 + (data[4] >> 1) % 100;
    raster.components = grey ? 1 : 3;
    raster.colorSpace = grey ? ColorSpace::Grayscale : ColorSpace::Rgb;
    const size_t bytes = RasterBlockSize(raster.width, raster.height, raster.components);
    raster.pixels = PixelBlock::Allocate(bytes);
    if (raster.pixels.empty()) return 0;
    const uint8_t* samples = data + kHeader;
    const size_t count = size - kHeader;
    for (size_t i = 0; i < bytes; ++i)
        raster.pixels.data()[i] = count ? samples[i % count] : 0;

    std::vector<unsigned char> expected;
    std::string reason;
    EncodeOptions libjpegOnly;
    libjpegOnly.fastPath = false;
    if (!CJpegCodec().EncodeToMemory(raster, quality, expected, reason, libjpegOnly)) std::abort();
    std::vector<uint8_t> encoded;
    const bool parallel = (size & 1) != 0;  // one thread and several
    if (fastencode::EncodeFast(raster, quality, parallel, encoded) !=
        fastencode::FastEncodeResult::Encoded)
        return 0;
    if (encoded != expected) std::abort();
    return 0;
}
