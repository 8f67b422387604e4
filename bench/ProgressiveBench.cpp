// korvane-progressive-bench: reads JPEG files' coefficients with libjpeg and
// writes each as the progressive writer does, to memory, printing each
// result's size; for bench/progressive-bench to time and weigh against
// jpegtran -progressive -optimize.
//
//   korvane-progressive-bench [--libjpeg] [--threads N] [--script] FILE...
//
// --libjpeg   libjpeg writes the chosen script (the fallback path)
// --threads N the writer's oneTBB arena has N threads (default: all cores;
//             1: the serial form)
// --script    prints each file's chosen script too
// Prints "SIZE FILE" a line; the exit code is 1 when any file fails.
#include "imaging/progressive/CompressorSetup.h"
#include "imaging/progressive/ProgressiveEncode.h"
#include "imaging/progressive/ScriptSearch.h"
#include "tests/support/CoefficientPictureReader.h"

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

void PrintScript(const lossless::CoefficientPicture& picture) {
    // The Huffman table numbers as the writer gives them.
    jpeg_compress_struct cinfo;
    libjpeg::ErrorManager errors;
    libjpeg::InstallErrorManager(errors);
    cinfo.err = &errors.pub;
    jpeg_create_compress(&cinfo);
    progressive::ConfigureCompressor(cinfo, picture);
    const auto tables = progressive::HuffmanTableOfComponent(cinfo);
    jpeg_destroy_compress(&cinfo);
    progressive::CoefficientMasks masks;
    progressive::ScanScript script;
    std::vector<progressive::Tally> tallies;
    if (!masks.Build(picture, true) ||
        !progressive::ChooseScript(picture, masks, tables, true, script, tallies))
        return;
    for (const progressive::ScanInfo& scanInfo : script) {
        std::printf("  ");
        for (int n = 0; n < scanInfo.componentCount; ++n)
            std::printf("%s%d", n ? "," : "", scanInfo.components[static_cast<size_t>(n)]);
        std::printf(": %d-%d %d %d\n", scanInfo.ss, scanInfo.se, scanInfo.ah, scanInfo.al);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool libjpeg = false, printScript = false;
    int threads = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--libjpeg") == 0) {
            libjpeg = true;
        } else if (std::strcmp(argv[i], "--script") == 0) {
            printScript = true;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else {
            files.emplace_back(argv[i]);
        }
    }
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    int status = 0;
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        lossless::CoefficientPicture picture;
        if (!ReadCoefficientPicture(bytes.data(), bytes.size(), picture)) {
            std::fprintf(stderr, "%s: not read\n", path.c_str());
            status = 1;
            continue;
        }
        progressive::ProgressiveOptions options;
        options.parallel = threads != 1;
        options.fastPath = !libjpeg;
        std::vector<uint8_t> out;
        std::string reason;
        bool written = false;
        arena.execute(
            [&] { written = progressive::EncodeProgressive(picture, options, out, reason); });
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
            status = 1;
            continue;
        }
        std::printf("%zu %s\n", out.size(), path.c_str());
        if (printScript) PrintScript(picture);
    }
    return status;
}
