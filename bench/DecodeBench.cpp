// korvane-decode-bench: decodes JPEG files to their full-size pixels and
// nothing else, for bench/decode-bench to time under hyperfine.
//
//   korvane-decode-bench [--libjpeg] [--threads N] [--coefficients [--repeat N]] FILE...
//
// --libjpeg      libjpeg alone (the codec's path before the fast decoder)
// --threads N    the decoder's oneTBB arena has N threads (default: all cores)
// --coefficients entropy decoding alone: the files' coefficients, by
//                jpeg_read_coefficients with --libjpeg, else by the fast
//                decoder on one thread; the files are read first, and
//                decoded --repeat N times (default 1), the freed arrays
//                kept in the heap as korvane-batch keeps them, so that
//                the rounds after the first fault no fresh pages in
// The files are decoded one after another; the exit code is 1 when any fails.
#include "imaging/JpegDecoder.h"
#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/StreamParser.h"
#include "process/AllocatorTuning.h"

#include <jpeglib.h>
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

using Bytes = std::vector<unsigned char>;

Bytes ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libjpeg's entropy decoding into its coefficient arrays; a sum of a few
// coefficients so that nothing is left out.
bool LibjpegCoefficients(const Bytes& file, unsigned& checksum) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    const bool ok = arrays != nullptr;
    if (ok) {
        JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                           arrays[0], 0, 1, FALSE);
        checksum += static_cast<unsigned>(row[0][0][0]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok;
}

bool FastCoefficients(const Bytes& file, unsigned& checksum) {
    fastdecode::Layout layout;
    if (!fastdecode::ParseStream(file.data(), file.size(), layout)) return false;
    fastdecode::CoefficientImage image;
    if (fastdecode::DecodeCoefficients(layout, file.data(), image, false, {}) !=
        fastdecode::CoefficientResult::Decoded)
        return false;
    checksum += static_cast<unsigned>(image.planes[0].Block(0, 0)[0]);
    return true;
}

int Coefficients(const std::vector<std::string>& files, bool libjpeg, int repeat) {
    TuneAllocatorOnce();
    std::vector<Bytes> contents;
    for (const std::string& file : files)
        contents.push_back(ReadWhole(file));
    int failures = 0;
    unsigned checksum = 0;
    for (int round = 0; round < repeat; ++round)
        for (size_t i = 0; i < files.size(); ++i)
            if (!(libjpeg ? LibjpegCoefficients(contents[i], checksum)
                          : FastCoefficients(contents[i], checksum))) {
                std::fprintf(stderr, "%s: not decoded\n", files[i].c_str());
                ++failures;
            }
    std::printf("%zu files, checksum %u\n", files.size(), checksum);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    DecodeOptions options = DecodeOptions::Lenient();
    int threads = tbb::task_arena::automatic;
    bool coefficients = false;
    int repeat = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libjpeg") == 0) {
            options.fastPath = false;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--coefficients") == 0) {
            coefficients = true;
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr,
                     "usage: korvane-decode-bench [--libjpeg] [--threads N] [--coefficients "
                     "[--repeat N]] FILE...\n");
        return 2;
    }
    if (coefficients) return Coefficients(files, !options.fastPath, repeat);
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
