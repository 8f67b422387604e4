// The decoder's descriptor source (the file's first bytes from memory, the
// rest with pread) gives what the stream source gives: the same pixels, the
// same failure and reason, for whole, cut, damaged and padded files, where
// the held bytes end anywhere.
#include "imaging/JpegDecoder.h"
#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Runs the same JPEG bytes through two ways of opening the decoder and compares everything that
// comes out. Each path opens its own decoder and hands it to a shared finishing step, which
// flattens the result into a plain value with memberwise equality. The test writes each sample
// file to disk, takes the stream result as the expected one, then repeats the descriptor path with
// different held lengths.
struct Outcome {
    bool opened = false;
    bool decoded = false;
    std::string reason;
    int width = 0, height = 0;
    Bytes pixels;
    bool operator==(const Outcome&) const = default;
};

// Takes the reason by value, so a failed open keeps the text Open gave, while after a successful
// open Decode may overwrite it. Size and pixels stay at their defaults when nothing was opened.
Outcome Finish(CJpegDecoder& decoder, bool opened, std::string reason) {
    Outcome outcome;
    outcome.opened = opened;
    if (opened) {
        const Raster raster = decoder.Decode(reason);
        outcome.decoded = !raster.pixels.empty();
        outcome.width = raster.width;
        outcome.height = raster.height;
        if (outcome.decoded)
            outcome.pixels.assign(
                raster.pixels.data(),
                raster.pixels.data() +
                    RasterBlockSize(raster.width, raster.height, raster.components));
    }
    outcome.reason = reason;
    return outcome;
}

Outcome ThroughStream(const std::string& path, const DecodeOptions& options) {
    CJpegDecoder decoder(options);
    std::string reason;
    const bool opened = decoder.Open(UniqueFile(std::fopen(path.c_str(), "rb")), reason);
    return Finish(decoder, opened, reason);
}

Outcome ThroughDescriptor(const std::string& path, const Bytes& file, size_t held,
                          const DecodeOptions& options) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    CJpegDecoder decoder(options);
    std::string reason;
    // The clamp keeps the held length within the buffer: a file cut to 1 byte with 4096 asked for
    // passes 1.
    const bool opened = decoder.Open(fd, file.data(), std::min(held, file.size()), reason);
    Outcome outcome = Finish(decoder, opened, reason);
    // Closed only after Finish, because decoding may still read the rest of the file through this
    // descriptor.
    close(fd);
    return outcome;
}

TEST(DescriptorSourceTest, GivesWhatTheStreamSourceGives) {
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> files;
    for (const bool progressive : {false, true}) {
        JpegRecipe recipe;
        recipe.width = 96, recipe.height = 72, recipe.progressive = progressive;
        const Bytes whole = MakeJpeg(recipe);
        const std::string kind = progressive ? "progressive" : "baseline";
        files.push_back({kind + " whole", whole});
        // The cuts run from half of the two-byte start marker to a file lacking just its last two
        // bytes, where the end marker stands.
        for (const size_t cut : {size_t{1}, size_t{300}, whole.size() / 2, whole.size() - 2})
            files.push_back({kind + " cut at " + std::to_string(cut),
                             Bytes(whole.begin(), whole.begin() + cut)});
        Bytes flipped = whole;
        // Changes bytes 700, 797, 894 and so on, leaving the start and the last two bytes intact.
        // XOR with a non-zero value guarantees that each chosen byte differs.
        for (size_t i = 700; i < flipped.size() - 2; i += 97)
            flipped[i] ^= 0x5A;
        files.push_back({kind + " flipped", flipped});
        Bytes padded = whole;
        padded.insert(padded.end(), 5000, 0);
        files.push_back({kind + " padded", padded});
    }
    files.push_back({"empty", {}});
    for (const bool acceptDamaged : {false, true}) {
        DecodeOptions options;
        options.acceptDamaged = acceptDamaged;
        options.fastPath = false;
        for (const auto& [name, bytes] : files) {
            const std::string path = dir / "f.jpg";
            WriteBytes(path, bytes);
            const Outcome expected = ThroughStream(path, options);
            // Zero leaves everything to the descriptor and the full size leaves nothing to it; the
            // others split the file between them.
            for (const size_t held :
                 {size_t{0}, size_t{2}, size_t{623}, size_t{4096}, bytes.size()}) {
                SCOPED_TRACE(name + ", held " + std::to_string(held) +
                             (acceptDamaged ? ", damage accepted" : ""));
                // Comparing inside EXPECT_TRUE keeps pixel bytes out of the failure message, and a
                // mismatch doesn't stop the remaining splits.
                EXPECT_TRUE(ThroughDescriptor(path, bytes, held, options) == expected)
                    << expected.reason;
            }
        }
    }
}

}  // namespace
