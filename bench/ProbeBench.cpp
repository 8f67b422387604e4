// korvane-probe-bench: the two parts of one probe of --target-quality
// ssim:..., timed apart on each photograph given: the luma's encoding and
// decoding (ProbeLuma, or with --encode the encode to bytes and the decode
// of them that it stands for) and the SSIM against the luma encoded.
//
//   korvane-probe-bench [--encode] [--threads N] [--quality Q] [--rounds R] FILE.jpg...
//
// --threads N the oneTBB arena has N threads (default 1: a batch keeps every
//             core busy with other files)
// --quality Q the probe's quality (default 67, the first probe of 40-95)
// --rounds R  each part R times per file (default 5); the fastest is given
// Prints, per file, the milliseconds of each part and the SSIM.
#include "imaging/JpegCodec.h"
#include "imaging/metric/LumaProbe.h"
#include "imaging/metric/Ssim.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

namespace {

template <typename Work>
double FastestMs(int rounds, Work&& work) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool encode = false;
    int threads = 1, quality = 67, rounds = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--encode") == 0)
            encode = true;
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: korvane-probe-bench [--encode] [--threads N] [--quality Q] "
                     "[--rounds R] FILE.jpg...\n");
        return 2;
    }
    tbb::task_arena arena(threads);
    int failures = 0;
    double probeTotal = 0, ssimTotal = 0;
    arena.execute([&] {
        for (const std::string& file : files) {
            std::string reason;
            const Raster raster = CJpegCodec().DecodeFile(file, reason);
            const metric::LumaPlane luma = metric::LumaOf(raster);
            if (luma.samples.empty()) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
                ++failures;
                continue;
            }
            Raster grey;
            grey.width = luma.width;
            grey.height = luma.height;
            grey.components = 1;
            grey.colorSpace = ColorSpace::Grayscale;
            grey.pixels = PixelBlock::Allocate(luma.samples.size());
            std::copy(luma.samples.begin(), luma.samples.end(), grey.pixels.data());
            metric::LumaPlane decoded;
            const double probeMs = FastestMs(rounds, [&] {
                if (encode) {
                    std::vector<unsigned char> bytes;
                    if (CJpegCodec().EncodeToMemory(grey, quality, bytes, reason))
                        decoded = metric::DecodeLuma(bytes, reason);
                } else {
                    metric::ProbeLuma(grey, quality, {}, decoded, reason);
                }
            });
            double ssim = -1;
            const double ssimMs =
                FastestMs(rounds, [&] { ssim = metric::MeanSsim(luma, decoded); });
            std::printf("%s %dx%d probe %.2f ms ssim %.2f ms (%.6f)\n", file.c_str(), luma.width,
                        luma.height, probeMs, ssimMs, ssim);
            probeTotal += probeMs;
            ssimTotal += ssimMs;
        }
    });
    std::printf("total probe %.1f ms ssim %.1f ms\n", probeTotal, ssimTotal);
    return failures ? 1 : 0;
}
