// The fast encoder's block scan is compiled for each instruction set: every
// one the machine runs finds the same nonzero coefficients and gives
// libjpeg's bytes.

#include "imaging/JpegCodec.h"
#include "imaging/ZigzagOrder.h"
#include "imaging/fastencode/BlockScan.h"
#include "imaging/fastencode/FastEncode.h"

#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::fastencode;

namespace {

using Block = std::array<int16_t, 64>;

// Serves as the plain reference for NonzeroMask: bit i stands for block[i] in stored order, DC
// included, so a block with only entries 0 and 9 set gives 0x201.
uint64_t NaturalMaskOneByOne(const Block& block) {
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (block[i] != 0) mask |= uint64_t{1} << i;
    return mask;
}

// Here bit k is a zigzag position, not a storage index. Starting at k = 1 keeps bit 0 clear
// whatever the DC holds; a lone coefficient at natural index 8 sets bit 2.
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
    // Adds up to 886 blocks: one empty, 6 * 64 with a lone value, one full and 500 random.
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
    // The fixed seed makes mt19937 produce the same blocks on each run, so a failure can be
    // reproduced.
    std::mt19937 random(31);
    for (int n = 0; n < 500; ++n) {
        Block block{};
        // This is an upper bound on the nonzero entries, from 0 to 64: positions can repeat, and
        // the drawn values, -1023 to 1023, include 0.
        const int count = static_cast<int>(random() % 65);
        for (int j = 0; j < count; ++j)
            block[random() % 64] = static_cast<int16_t>(static_cast<int>(random() % 2047) - 1023);
        blocks.push_back(block);
    }
    return blocks;
}

Raster NoiseRaster(int width, int height) {
    const Bytes pixels = MakeNoise(static_cast<size_t>(width) * height * 3, 5);
    Raster raster;
    raster.width = width;
    raster.height = height;
    raster.components = 3;
    raster.colorSpace = ColorSpace::Rgb;
    raster.pixels = PixelBlock::Allocate(pixels.size());
    std::copy(pixels.begin(), pixels.end(), raster.pixels.data());
    return raster;
}

Bytes LibJpegEncoding(const Raster& raster, int quality) {
    Bytes out;
    std::string reason;
    EncodeOptions options;
    // Keeps the reference independent of the fast encoder that it is compared with.
    options.fastPath = false;
    EXPECT_TRUE(CJpegCodec().EncodeToMemory(raster, quality, out, reason, options)) << reason;
    return out;
}

TEST(FastEncodeTargets, EveryInstructionSetFindsTheNonzeroCoefficients) {
    const std::vector<Block> blocks = Blocks();
    // Taken before the loop, because pinning a target also narrows what this call reports.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        size_t wrong = 0;
        // A block adds at most 1 even when both masks differ, so the total counts blocks.
        for (const Block& block : blocks)
            wrong += NonzeroMask(block.data()) != NaturalMaskOneByOne(block) ||
                     ZigzagAcMask(block.data()) != ZigzagAcMaskOneByOne(block);
        EXPECT_EQ(wrong, 0u) << "of " << blocks.size() << " blocks";
    }
    // Zero lifts the pin, giving later tests normal target detection again.
    hwy::SetSupportedTargetsForTest(0);
    // With no targets the loop would check nothing and still pass.
    EXPECT_FALSE(targets.empty());
}

TEST(FastEncodeTargets, EveryInstructionSetGivesLibjpegsBytes) {
    // Noise at quality 100 (nearly every coefficient nonzero) and at 50.
    const Raster raster = NoiseRaster(203, 141);
    for (const int quality : {100, 50}) {
        const Bytes expected = LibJpegEncoding(raster, quality);
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + " quality " +
                         std::to_string(quality));
            hwy::SetSupportedTargetsForTest(target);
            std::vector<uint8_t> encoded;
            ASSERT_EQ(EncodeFast(raster, quality, false, encoded), FastEncodeResult::Encoded);
            EXPECT_TRUE(encoded == expected);
        }
        // Must happen before the next quality, whose loop asks for the target list again and would
        // otherwise see only the last one pinned.
        hwy::SetSupportedTargetsForTest(0);
    }
}

}  // namespace
