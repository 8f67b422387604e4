// DecodeFile of arbitrary bytes with a memory budget and a scan limit, so
// that a picture which only claims to be huge fails at once instead of
// tripping the fuzzer's memory or time limit.
#include "fuzz/FuzzFiles.h"
#include "imaging/JpegCodec.h"

#include <cstdint>
#include <string>

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzPath("input.jpg");
    WriteFuzzFile(path, data, size);
    DecodeOptions options;
    options.memoryBudget = 256u << 20;
    options.maxScans = 100;
    options.acceptDamaged = (size & 1) != 0;  // both ways through the damage hook
    std::string reason;
    const CJpegCodec codec;
    const Raster raster = codec.DecodeFile(path, options, reason);
    if (!raster.pixels.empty()) {
        // The whole block is there: touch its last byte.
        const size_t last = RasterBlockSize(raster.width, raster.height, raster.components) - 1;
        volatile unsigned char sink = raster.pixels.data()[last];
        (void)sink;
    } else if (reason.empty()) {
        std::abort();  // every failure carries its reason
    }
    return 0;
}
