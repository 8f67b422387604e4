// korvane-encode-bench: encodes PPM/PGM pictures (binary, 8-bit) as the
// codec does, to memory and nothing else, for bench/encode-bench to time
// under hyperfine against cjpeg.
//
//   korvane-encode-bench [--libjpeg] [--threads N] [--quality Q] FILE...
//
// --libjpeg   libjpeg alone (the codec's path before the banded encoder)
// --threads N the encoder's oneTBB arena has N threads (default: all cores)
// --quality Q 1..100 (default 80)
// The files are encoded one after another; the exit code is 1 when any fails.
#include "imaging/JpegCodec.h"

#include <tbb/task_arena.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// A binary PNM file with a maxval of 255 as a raster; empty pixels otherwise.
Raster ReadPnm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();  // the one whitespace byte before the samples
    Raster raster;
    const int components = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (!in || components == 0 || maxval != 255) return raster;
    const size_t size = RasterBlockSize(width, height, components);
    raster.pixels = PixelBlock::Allocate(size);
    if (raster.pixels.empty() ||
        !in.read(reinterpret_cast<char*>(raster.pixels.data()), static_cast<std::streamsize>(size)))
        return Raster{};
    raster.width = width;
    raster.height = height;
    raster.components = components;
    raster.colorSpace = components == 3 ? ColorSpace::Rgb : ColorSpace::Grayscale;
    return raster;
}

}  // namespace

int main(int argc, char** argv) {
    EncodeOptions options;
    int threads = tbb::task_arena::automatic;
    int quality = 80;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libjpeg") == 0) {
            options.fastPath = false;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) {
            quality = std::atoi(argv[++i]);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(
            stderr,
            "usage: korvane-encode-bench [--libjpeg] [--threads N] [--quality Q] FILE...\n");
        return 2;
    }
    tbb::task_arena arena(threads);
    int failures = 0;
    size_t bytes = 0;
    arena.execute([&] {
        for (const std::string& file : files) {
            const Raster raster = ReadPnm(file);
            std::vector<unsigned char> encoded;
            std::string reason = "not a binary 8-bit PPM or PGM file";
            if (raster.pixels.empty() ||
                !CJpegCodec().EncodeToMemory(raster, quality, encoded, reason, options)) {
                std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
                ++failures;
                continue;
            }
            bytes += encoded.size();
        }
    });
    std::printf("%zu files, %zu bytes\n", files.size(), bytes);
    return failures ? 1 : 0;
}
