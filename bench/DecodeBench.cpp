// korvane-decode-bench: decodes JPEG files to their full-size pixels and
// nothing else, for bench/decode-bench to time under hyperfine.
//
//   korvane-decode-bench [--libjpeg] [--threads N] FILE...
//
// --libjpeg   libjpeg alone (the codec's path before the fast decoder)
// --threads N the decoder's oneTBB arena has N threads (default: all cores)
// The files are decoded one after another; the exit code is 1 when any fails.
#include "imaging/JpegDecoder.h"

#include <tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

int main(int argc, char** argv) {
    DecodeOptions options = DecodeOptions::Lenient();
    int threads = tbb::task_arena::automatic;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libjpeg") == 0) {
            options.fastPath = false;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: korvane-decode-bench [--libjpeg] [--threads N] FILE...\n");
        return 2;
    }
    tbb::task_arena arena(threads);
    int failures = 0;
    unsigned checksum = 0;
    arena.execute([&] {
        for (const std::string& file : files) {
            CJpegDecoder decoder(options);
            std::string reason;
            Raster raster;
            if (decoder.Open(file, reason)) raster = decoder.Decode(reason);
            if (raster.pixels.empty()) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
                ++failures;
                continue;
            }
            checksum += raster.pixels.data()[raster.pixels.size() / 2];
        }
    });
    std::printf("%zu files, checksum %u\n", files.size(), checksum);
    return failures ? 1 : 0;
}
