// The banded encoder against libjpeg's own jpeg_write_scanlines: the same
// bytes, for every shape of the MCU grid, both colour spaces, the quality
// range, content that reaches every kind of symbol, one thread and several,
// every instruction set the block coder is compiled for, and the real
// photographs.

#include "imaging/JpegCodec.h"
#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BlockCoder.h"
#include "imaging/fastencode/FastEncode.h"

#include "tests/support/JpegFixtures.h"
#include "tests/support/RasterOf.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::fastencode;

namespace {

enum class Content { Pattern, Noise, Flat, Checkerboard, LoneDots };

// Pictures that bring out different symbols: photograph-like, incompressible
// noise, nothing but DC, the largest AC coefficients, long zero runs.
Bytes MakeContent(Content content, int width, int height, int components, unsigned seed) {
    const size_t size = static_cast<size_t>(width) * height * components;
    switch (content) {
        case Content::Pattern:
            return MakePattern(width, height, components, seed);
        case Content::Noise:
            return MakeNoise(size, seed);
        case Content::Flat:
            return Bytes(size, static_cast<unsigned char>(seed * 37));
        case Content::Checkerboard: {
            Bytes pixels(size);
            for (size_t i = 0; i < size; ++i) {
                const size_t pixel = i / components, x = pixel % width, y = pixel / width;
                pixels[i] = ((x + y) % 2 == 0) ? 255 : 0;
            }
            return pixels;
        }
        case Content::LoneDots: {
            Bytes pixels(size, 128);
            for (size_t i = 0; i < size; i += 61 * components + 7)
                pixels[i] = 255;
            return pixels;
        }
    }
    return {};
}

Bytes LibJpegEncoding(const Raster& raster, int quality,
                      ChromaSubsampling subsampling = ChromaSubsampling::S420) {
    Bytes out;
    std::string reason;
    EncodeOptions options;
    options.fastPath = false;
    options.subsampling = subsampling;
    EXPECT_TRUE(CJpegCodec().EncodeToMemory(raster, quality, out, reason, options)) << reason;
    return out;
}

// Both ways, serial and on the arena, byte for byte.
void ExpectSameBytes(const Raster& raster, int quality,
                     ChromaSubsampling subsampling = ChromaSubsampling::S420) {
    const Bytes expected = LibJpegEncoding(raster, quality, subsampling);
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "serial");
        std::vector<uint8_t> encoded;
        ASSERT_EQ(EncodeFast(raster, quality, parallel, encoded, subsampling),
                  FastEncodeResult::Encoded);
        ASSERT_EQ(encoded.size(), expected.size());
        const auto differ = std::mismatch(encoded.begin(), encoded.end(), expected.begin());
        EXPECT_TRUE(differ.first == encoded.end())
            << "first difference at byte " << (differ.first - encoded.begin());
    }
}

struct Shape {
    int width, height;
};

// Sizes around the block and MCU edges: dummy blocks at the right, at the
// bottom and in the corner; one band and many; one MCU.
constexpr Shape kShapes[] = {{1, 1},    {1, 17},     {17, 1},    {8, 8},    {15, 15},
                             {16, 16},  {17, 17},    {33, 31},   {100, 75}, {250, 130},
                             {640, 65}, {999, 1000}, {2000, 13}, {24, 257}};

TEST(FastEncode, EveryShapeAndColourSpaceIsLibjpegs) {
    for (const Shape shape : kShapes)
        for (const int components : {3, 1}) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                         std::to_string(components));
            const Raster raster = RasterOf(shape.width, shape.height, components,
                                           MakePattern(shape.width, shape.height, components, 7));
            ExpectSameBytes(raster, 80);
        }
}

// Each chroma sampling, on the shapes, as the file states it, libjpeg's
// bytes either way; greyscale has no chroma to sample.
TEST(FastEncode, EverySubsamplingIsLibjpegs) {
    const struct {
        ChromaSubsampling subsampling;
        int lumaH, lumaV;
    } kSamplings[] = {{ChromaSubsampling::S420, 2, 2},
                      {ChromaSubsampling::S422, 2, 1},
                      {ChromaSubsampling::S444, 1, 1}};
    for (const auto& sampling : kSamplings)
        for (const Shape shape : kShapes)
            for (const int components : {3, 1}) {
                SCOPED_TRACE(std::to_string(sampling.lumaH) + "x" + std::to_string(sampling.lumaV) +
                             " " + std::to_string(shape.width) + "x" +
                             std::to_string(shape.height) + "x" + std::to_string(components));
                const Raster raster =
                    RasterOf(shape.width, shape.height, components,
                             MakePattern(shape.width, shape.height, components, 5));
                ExpectSameBytes(raster, 85, sampling.subsampling);
                const JpegStructure structure =
                    ParseJpegStructure(LibJpegEncoding(raster, 85, sampling.subsampling));
                ASSERT_TRUE(structure.valid);
                if (components == 1) {
                    EXPECT_EQ(structure.hSampling, std::vector<int>({1}));
                    EXPECT_EQ(structure.vSampling, std::vector<int>({1}));
                } else {
                    EXPECT_EQ(structure.hSampling, std::vector<int>({sampling.lumaH, 1, 1}));
                    EXPECT_EQ(structure.vSampling, std::vector<int>({sampling.lumaV, 1, 1}));
                }
            }
}

TEST(FastEncode, EveryContentAndQualityIsLibjpegs) {
    const Content contents[] = {Content::Pattern, Content::Noise, Content::Flat,
                                Content::Checkerboard, Content::LoneDots};
    for (const Content content : contents)
        for (const int quality : {1, 25, 50, 80, 95, 100})
            for (const int components : {3, 1}) {
                SCOPED_TRACE("content " + std::to_string(static_cast<int>(content)) + " quality " +
                             std::to_string(quality) + " components " + std::to_string(components));
                const Raster raster =
                    RasterOf(301, 203, components, MakeContent(content, 301, 203, components, 3));
                ExpectSameBytes(raster, quality);
            }
}

using Block = std::array<int16_t, 64>;

uint64_t ZigzagAcMaskOneByOne(const Block& block) {
    uint64_t mask = 0;
    for (int k = 1; k < 64; ++k)
        if (block[kZigzagToNatural[k]] != 0) mask |= uint64_t{1} << k;
    return mask;
}

// Lone coefficients at every position (each vector's first and last lane),
// the extremes of 16 bits (a saturating pack must keep them nonzero), full
// and empty blocks, and sparse random ones.
std::vector<Block> Blocks() {
    std::vector<Block> blocks;
    blocks.push_back(Block{});
    for (const int16_t value :
         {int16_t{1}, int16_t{-1}, int16_t{256}, int16_t{-256}, std::numeric_limits<int16_t>::min(),
          std::numeric_limits<int16_t>::max()})
        for (int i = 0; i < 64; ++i) {
            Block block{};
            block[i] = value;
            blocks.push_back(block);
        }
    Block full;
    full.fill(-2);
    blocks.push_back(full);
    std::mt19937 random(31);
    for (int n = 0; n < 500; ++n) {
        Block block{};
        const int count = static_cast<int>(random() % 65);
        for (int j = 0; j < count; ++j)
            block[random() % 64] = static_cast<int16_t>(static_cast<int>(random() % 2047) - 1023);
        blocks.push_back(block);
    }
    return blocks;
}

Block ZigzagOneByOne(const Block& natural) {
    Block zigzag;
    for (int k = 0; k < 64; ++k)
        zigzag[k] = natural[kZigzagToNatural[k]];
    return zigzag;
}

TEST(FastEncode, EveryInstructionSetFindsTheNonzeroCoefficients) {
    const std::vector<Block> blocks = Blocks();
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        size_t wrong = 0;
        for (const Block& block : blocks) {
            Block zigzag;
            zigzag.fill(7);
            const uint64_t mask = CopyToZigzag(block.data(), zigzag.data());
            wrong += mask != ZigzagAcMaskOneByOne(block) || zigzag != ZigzagOneByOne(block) ||
                     ZigzagBlockAcMask(zigzag.data()) != mask;
        }
        EXPECT_EQ(wrong, 0u) << "of " << blocks.size() << " blocks";
    }
    hwy::SetSupportedTargetsForTest(0);
    EXPECT_FALSE(targets.empty());
}

// The AC symbols of a zigzag-order block counted one coefficient at a time,
// and whether every magnitude fits baseline's ten bits.
bool CountAcOneByOne(const Block& zigzag, std::array<long, 257>& counts) {
    bool fits = true;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int value = zigzag[k];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            ++counts[0xF0];
        int category = 0;
        for (int magnitude = std::abs(value); magnitude != 0; magnitude >>= 1)
            ++category;
        fits = fits && category <= 10;
        ++counts[(run << 4) + (category & 15)];
        run = 0;
    }
    if (run > 0) ++counts[0x00];
    return fits;
}

// Besides Blocks(): magnitudes on both sides of the largest that fits, alone
// and beside small ones whose bits together look like a larger one.
TEST(FastEncode, EveryInstructionSetCountsTheSymbols) {
    std::vector<Block> blocks = Blocks();
    for (const int16_t value : {1023, -1023, 1024, -1024, 2047, 512})
        for (const int at : {1, 2, 63}) {
            Block block{};
            block[at] = value;
            block[at == 63 ? 40 : 60] = 3;
            block[at == 63 ? 41 : 61] = -8;
            blocks.push_back(block);
        }
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        size_t wrong = 0;
        for (const Block& zigzag : blocks) {
            std::array<long, 257> counts{}, expected{};
            const bool fits = CountAcOneByOne(zigzag, expected);
            const bool counted =
                CountAc(zigzag.data(), ZigzagBlockAcMask(zigzag.data()), counts.data());
            wrong += counted != fits || (fits && counts != expected);
        }
        EXPECT_EQ(wrong, 0u) << "of " << blocks.size() << " blocks";
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(FastEncode, EveryInstructionSetGivesLibjpegsBytes) {
    // Noise at quality 100 (nearly every coefficient nonzero) and at 50.
    const Raster raster = RasterOf(203, 141, 3, MakeContent(Content::Noise, 203, 141, 3, 5));
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (const int quality : {100, 50})
            ExpectSameBytes(raster, quality);
    }
    hwy::SetSupportedTargetsForTest(0);
}

// On a one-thread arena the parallel form runs all bands in turn on the
// caller: the same bytes as on a wide one.
TEST(FastEncode, TheArenaSizeChangesNoByte) {
    const Raster raster = RasterOf(1024, 777, 3, MakePattern(1024, 777, 3, 11));
    const Bytes expected = LibJpegEncoding(raster, 85);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        std::vector<uint8_t> encoded;
        FastEncodeResult result = FastEncodeResult::Declined;
        arena.execute([&] { result = EncodeFast(raster, 85, true, encoded); });
        ASSERT_EQ(result, FastEncodeResult::Encoded);
        EXPECT_TRUE(encoded == expected);
    }
}

// What the banded encoder does not take is left to libjpeg.
TEST(FastEncode, DeclinesWhatItDoesNotCode) {
    std::vector<uint8_t> out = {1, 2, 3};
    Raster cmyk = RasterOf(40, 40, 3, MakePattern(40, 40, 3, 1));
    cmyk.components = 4;
    cmyk.colorSpace = ColorSpace::Cmyk;
    cmyk.pixels = PixelBlock::Allocate(40 * 40 * 4);
    Raster empty;
    Raster tooWide = RasterOf(1, 1, 1, Bytes(1, 0));
    tooWide.width = 70000;  // beyond a JPEG's dimensions, and beyond its pixels
    Raster unknown = RasterOf(8, 8, 3, Bytes(8 * 8 * 3, 9));
    unknown.colorSpace = ColorSpace::Unknown;
    for (const Raster* raster : {&cmyk, &empty, &tooWide, &unknown}) {
        EXPECT_EQ(EncodeFast(*raster, 80, true, out), FastEncodeResult::Declined);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
}

// The codec takes the banded encoder for a large raster: its bytes are
// still libjpeg's, and a result decodes.
TEST(FastEncode, TheCodecsDefaultIsLibjpegsBytes) {
    const Raster raster = RasterOf(1600, 1200, 3, MakePattern(1600, 1200, 3, 5));
    Bytes fast;
    std::string reason;
    ASSERT_TRUE(CJpegCodec().EncodeToMemory(raster, 80, fast, reason)) << reason;
    EXPECT_TRUE(fast == LibJpegEncoding(raster, 80));
    const DecodedJpeg decoded = DecodeJpeg(fast);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, 1600);
    EXPECT_EQ(decoded.height, 1200);
}

// Every photograph of the tree, decoded at full size and encoded again.
TEST(FastEncode, RealPhotographsAreLibjpegs) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (!entry.is_regular_file() || (extension != ".jpg" && extension != ".jpeg")) continue;
        SCOPED_TRACE(entry.path().string());
        std::string reason;
        const Raster raster = CJpegCodec().DecodeFile(entry.path().string(), reason);
        ASSERT_FALSE(raster.pixels.empty()) << reason;
        if (raster.colorSpace == ColorSpace::Cmyk) continue;
        ExpectSameBytes(raster, 80);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
