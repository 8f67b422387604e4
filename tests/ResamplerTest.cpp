/*
 * Checks that the resampler turns an interleaved 8-bit picture into exactly the expected bytes.
 * The first tests use literal results or properties that need no second implementation, such as
 * one pixel staying that pixel; the table tests draw a seeded picture with MakePicture, compute
 * the answer with scalar_reference and locate a mismatch through FirstDifference and Where. The
 * thread count is set by a TBB arena around the call, the instruction set by Highway's global
 * target choice, which the last test must put back. Pictures are compared without tolerance, so a
 * change to the resampler's arithmetic, even in the last bit, can fail here unless the reference
 * changes with it.
 */
#include "imaging/Resampler.h"

#include "tests/support/ScalarResampler.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>
#include <tbb/task_arena.h>
#include <ostream>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using Block = std::vector<unsigned char>;

// Runs Resample and copies the result out of its exact-size block, so that
// AddressSanitizer sees any write past the end; empty when it returned null.
Block Resample(const Block& src, int width, int height, int components, int newWidth,
               int newHeight) {
    CResampler resampler;
    const PixelBlock out =
        resampler.Resample(src.data(), width, height, components, newWidth, newHeight);
    if (out.empty()) return {};
    // The cast comes first so that the whole product is computed in size_t and not in int.
    const size_t size = static_cast<size_t>(newWidth) * newHeight * components;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a Block.
    EXPECT_EQ(out.size(), size);
    return Block(out.data(), out.data() + size);
}

Block ResampleWithThreads(int threads, const Block& src, int width, int height, int components,
                          int newWidth, int newHeight) {
    Block result;
    // The arena's limit includes the calling thread, so an arena of 1 runs the resampler's
    // parallel loops without any worker.
    tbb::task_arena arena(threads);
    // execute returns only when the work is finished, so capturing the local result by reference
    // is sound.
    arena.execute([&] { result = Resample(src, width, height, components, newWidth, newHeight); });
    return result;
}

// Takes the index FirstDifference returned. An index of 0 or more has to lie inside both blocks,
// since both are read there.
std::string Where(long long index, const Block& expected, const Block& actual) {
    if (index < 0) return "equal";
    return "first difference at " + std::to_string(index) + ": expected " +
           std::to_string(expected[index]) + ", got " + std::to_string(actual[index]);
}

// -1 when equal, otherwise the first index where the blocks differ (or the
// shorter length when only the sizes differ).
long long FirstDifference(const Block& expected, const Block& actual) {
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t n = 0; n < common; ++n) {
        if (expected[n] != actual[n]) return static_cast<long long>(n);
    }
    return expected.size() == actual.size() ? -1 : static_cast<long long>(common);
}

// Name prints a pattern as its number, counted from 0 in this order, so "pattern 2" in a failure
// message means Binary.
enum class Pattern {
    Noise,   // every sample random
    Flat,    // one value everywhere: sums land just around it
    Binary,  // 0 or 255 only: the strongest overshoot
    Smooth,  // gradients with a little noise, like a photograph
};

// The same arguments give the same picture on every platform: the standard fixes the output of
// mt19937, and the draws are reduced with % or a cast instead of a library distribution, whose
// results may vary.
Block MakePicture(Pattern pattern, int width, int height, int components, unsigned seed) {
    std::mt19937 random(seed);
    Block block(static_cast<size_t>(width) * height * components);
    // Drawn for each pattern, even where it is not used. Moving it into the Flat case would shift
    // the random sequence and change the other pictures.
    const auto flat = static_cast<unsigned char>(random() % 256);
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int j = 0; j < components; ++j, ++n) {
                switch (pattern) {
                    case Pattern::Noise:
                        block[n] = static_cast<unsigned char>(random());
                        break;
                    case Pattern::Flat:
                        block[n] = flat;
                        break;
                    case Pattern::Binary:
                        block[n] = random() % 2 ? 255 : 0;
                        break;
                    case Pattern::Smooth: {
                        // The gradient wraps at 256, which leaves hard edges among the smooth
                        // parts: in row 0 of component 0, x = 36 gives 252 and x = 37 gives 259 %
                        // 256 = 3. The noise adds -4 to 4, so the value can run from -4 to 259 and
                        // has to be clamped before the cast, which would otherwise wrap it.
                        const int value =
                            (x * 7 + y * 3 + j * 50) % 256 + static_cast<int>(random() % 9) - 4;
                        block[n] = static_cast<unsigned char>(value < 0     ? 0
                                                              : value > 255 ? 255
                                                                            : value);
                        break;
                    }
                }
            }
        }
    }
    return block;
}

// ---------------------------------------------------------------- examples

struct Example {
    const char* name;
    Block src;
    int width, height, components, newWidth, newHeight;
    Block expected;
};

TEST(ResamplerTest, WorkedExamples) {
    // Fractions are dropped, not rounded. With the weights of the next test, 10, 20, 30, 40
    // reduced to two gives 4.64 + 9.28 + 4.23 - 2.77 = 15.38, stored as 15; the mirrored weights
    // give 34.62, stored as 34. In the same way 59 and 195 add up to 254 and not 255. In "red and
    // blue" the red samples run 255, 195, 59, 0 while the blue ones run the other way, so mixing
    // up components would show.
    const Example examples[] = {
        {"outer outputs overshoot and clamp", {0, 255}, 2, 1, 1, 4, 1, {0, 59, 195, 255}},
        {"red and blue",
         {255, 0, 0, 0, 0, 255},
         2,
         1,
         3,
         4,
         1,
         {255, 0, 0, 195, 0, 59, 59, 0, 195, 0, 0, 255}},
        {"reduction to two", {10, 20, 30, 40}, 4, 1, 1, 2, 1, {15, 34}},
        {"the same as a column", {0, 255}, 1, 2, 1, 1, 4, {0, 59, 195, 255}},
        {"reduction of a column", {10, 20, 30, 40}, 1, 4, 1, 1, 2, {15, 34}},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Resample(e.src, e.width, e.height, e.components, e.newWidth, e.newHeight),
                  e.expected);
    }
}

TEST(ResamplerTest, WeightsOfTheFirstReducedOutput) {
    CResampler resampler;
    // The array belongs to the caller; the double[] form of unique_ptr releases it with delete[].
    std::unique_ptr<double[]> weights(resampler.BuildWeights(4, 2));
    ASSERT_NE(weights, nullptr);
    // The taps of output 0 for 4 -> 2, given to six decimals, hence the tolerance of half a unit
    // in the sixth. They add up to 1 within that precision, and the negative last one is what lets
    // results overshoot the source's range.
    const double expected[] = {0.464192, 0.464192, 0.140911, -0.069296};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(weights[k], expected[k], 0.5e-6) << "tap " << k;
}

TEST(ResamplerTest, WeightsEqualThePlainFormulas) {
    const struct {
        int src, dst;
    } axes[] = {{4, 2},      {2, 4},   {1, 1},   {1, 3000},   {5000, 1}, {3000, 768},
                {768, 3000}, {17, 16}, {16, 17}, {1000, 999}, {7, 7},    {3, 1}};
    // One object serves all the axes, so a result that depended on an earlier BuildWeights call
    // would show up as well.
    CResampler resampler;
    for (const auto axis : axes) {
        SCOPED_TRACE(std::to_string(axis.src) + " -> " + std::to_string(axis.dst));
        const std::vector<double> expected = scalar_reference::Weights(axis.src, axis.dst);
        std::unique_ptr<double[]> weights(resampler.BuildWeights(axis.src, axis.dst));
        ASSERT_NE(weights, nullptr);
        // Bit for bit: the passes depend on exactly these values.
        EXPECT_EQ(std::memcmp(weights.get(), expected.data(), expected.size() * sizeof(double)), 0);
    }
}

TEST(ResamplerTest, OnePixelEnlargedStaysThatPixel) {
    const struct {
        int width, height;
    } sizes[] = {{4, 1}, {1, 4}, {7, 5}, {3000, 2}, {2, 3000}, {37, 41}};
    for (int c = 1; c <= 5; ++c) {
        Block pixel;
        // The values 3, 63, 123, 183, 243 differ for each component, so swapped components are
        // noticed. A sixth would be 303 and no longer fit a byte.
        for (int j = 0; j < c; ++j)
            pixel.push_back(static_cast<unsigned char>(j * 60 + 3));
        for (const auto size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + "x" +
                         std::to_string(c));
            const Block out = Resample(pixel, 1, 1, c, size.width, size.height);
            // Without this check an empty result would pass, as the loop below would have nothing
            // to compare.
            ASSERT_EQ(out.size(), static_cast<size_t>(size.width) * size.height * c);
            for (size_t n = 0; n < out.size(); ++n)
                ASSERT_EQ(out[n], pixel[n % c]) << n;
        }
    }
}

TEST(ResamplerTest, SameSizeIsAnExactCopy) {
    for (int c = 1; c <= 5; ++c) {
        SCOPED_TRACE(c);
        const Block src = MakePicture(Pattern::Noise, 37, 23, c, 5u + c);
        EXPECT_EQ(Resample(src, 37, 23, c, 37, 23), src);
    }
}

// With one axis unchanged, each row (or column) is resized on its own: the
// result equals the rows resized as one-row pictures, one by one.
TEST(ResamplerTest, AnUnchangedAxisIsNotFiltered) {
    const int width = 53, height = 19, c = 3;
    const Block src = MakePicture(Pattern::Noise, width, height, c, 77);

    const int newWidth = 20;
    const Block widthOnly = Resample(src, width, height, c, newWidth, height);
    // Stops here on an empty result, because the loop forms iterators at offsets into the block.
    ASSERT_FALSE(widthOnly.empty());
    for (int y = 0; y < height; ++y) {
        // Row y takes up width * c = 159 bytes of the source and newWidth * c = 60 bytes of the
        // result, so row 1 starts at 159 and at 60.
        const Block row(src.begin() + y * width * c, src.begin() + (y + 1) * width * c);
        const Block expected = Resample(row, width, 1, c, newWidth, 1);
        const Block actual(widthOnly.begin() + y * newWidth * c,
                           widthOnly.begin() + (y + 1) * newWidth * c);
        EXPECT_EQ(actual, expected) << "row " << y;
    }

    const int newHeight = 44;
    const Block heightOnly = Resample(src, width, height, c, width, newHeight);
    ASSERT_FALSE(heightOnly.empty());
    for (int x = 0; x < width; ++x) {
        // A column is not contiguous in memory, so its samples are gathered one by one into a
        // picture that is one pixel wide.
        Block column, actual;
        for (int y = 0; y < height; ++y) {
            for (int j = 0; j < c; ++j)
                column.push_back(src[(y * width + x) * c + j]);
        }
        for (int y = 0; y < newHeight; ++y) {
            for (int j = 0; j < c; ++j)
                actual.push_back(heightOnly[(y * width + x) * c + j]);
        }
        EXPECT_EQ(actual, Resample(column, 1, height, c, 1, newHeight)) << "column " << x;
    }
}

TEST(ResamplerTest, InvalidSizesGiveNull) {
    // The first two cases leave the size unchanged, so an equal size does not excuse a bad
    // component count. The last one pairs a valid larger width with a zero height.
    const struct {
        int width, height, components, newWidth, newHeight;
    } cases[] = {{2, 2, 0, 2, 2},  {2, 2, -1, 2, 2}, {0, 2, 1, 2, 2},  {2, 0, 1, 2, 2},
                 {2, 2, 1, 0, 2},  {2, 2, 1, 2, 0},  {2, 2, 1, -5, 2}, {-2, 2, 1, 2, 2},
                 {2, 2, 1, 2, -1}, {2, 2, 1, 3, 0}};
    const Block src(16, 100);
    CResampler resampler;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.components) + " -> " + std::to_string(c.newWidth) + "x" +
                     std::to_string(c.newHeight));
        EXPECT_TRUE(
            resampler.Resample(src.data(), c.width, c.height, c.components, c.newWidth, c.newHeight)
                .empty());
    }
}

TEST(ResamplerTest, AnOutputSizeThatCannotBeRepresentedGivesNull) {
    // The output block size overflows before the source is read, so one
    // pixel of storage is enough.
    const unsigned char pixel[1] = {9};
    CResampler resampler;
    // About 2^31 components times 2^17 times 2^17 is close to 2^65, beyond a 64-bit size_t,
    // although each factor alone fits an int.
    EXPECT_TRUE(resampler.Resample(pixel, 1, 1, INT_MAX, 1 << 17, 1 << 17).empty());
}

// ------------------------------------------------- against the reference

struct Case {
    int width, height, components, newWidth, newHeight;
    Pattern pattern;
};

// For example "3x2x3 -> 19x23 pattern 2": width, height and components, then the new width and
// height.
std::string Name(const Case& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
           std::to_string(c.components) + " -> " + std::to_string(c.newWidth) + "x" +
           std::to_string(c.newHeight) + " pattern " + std::to_string(static_cast<int>(c.pattern));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << Name(c);
}

class ResamplerMatchesReference : public testing::TestWithParam<Case> {};

TEST_P(ResamplerMatchesReference, ByteForByteWithAnyThreadCount) {
    const Case c = GetParam();
    SCOPED_TRACE(Name(c));
    // The seed depends on the source's shape only, so 17x13x1 gives 527 + 91 + 1 = 619 whatever
    // the new size is.
    const Block src =
        MakePicture(c.pattern, c.width, c.height, c.components,
                    static_cast<unsigned>(c.width * 31 + c.height * 7 + c.components));
    const Block expected = scalar_reference::Resample(src.data(), c.width, c.height, c.components,
                                                      c.newWidth, c.newHeight);
    ASSERT_EQ(expected.size(), static_cast<size_t>(c.newWidth) * c.newHeight * c.components);
    // The last count is what TBB would use by default; on a machine with one or two processors it
    // repeats an earlier one.
    for (int threads : {1, 2, tbb::this_task_arena::max_concurrency()}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Block actual = ResampleWithThreads(threads, src, c.width, c.height, c.components,
                                                 c.newWidth, c.newHeight);
        // Has to be fatal and come before Where: for blocks that differ only in length
        // FirstDifference returns the shorter length, an index the shorter block does not have.
        ASSERT_EQ(actual.size(), expected.size());
        const long long at = FirstDifference(expected, actual);
        EXPECT_EQ(at, -1) << Where(at, expected, actual);
    }
}

// Small cases cover every component count and shape; a few large ones run
// with threads (the resampler stays on one thread below about a million
// multiply-adds).
const Case kCases[] = {
    // both axes, reducing and enlarging, every component count
    {17, 13, 1, 5, 4, Pattern::Noise},
    {17, 13, 2, 40, 31, Pattern::Noise},
    {17, 13, 3, 9, 29, Pattern::Smooth},
    {17, 13, 4, 33, 6, Pattern::Binary},
    {17, 13, 5, 16, 12, Pattern::Noise},
    {31, 29, 6, 10, 11, Pattern::Noise},
    {64, 48, 3, 63, 49, Pattern::Flat},
    {3, 2, 3, 19, 23, Pattern::Binary},
    {2, 2, 1, 9, 9, Pattern::Binary},
    {101, 67, 3, 100, 66, Pattern::Smooth},
    {120, 90, 4, 361, 271, Pattern::Smooth},
    {255, 3, 1, 17, 9, Pattern::Noise},
    // one axis only
    {53, 19, 1, 20, 19, Pattern::Noise},
    {53, 19, 3, 121, 19, Pattern::Binary},
    {53, 19, 5, 53, 7, Pattern::Noise},
    {53, 19, 4, 53, 60, Pattern::Flat},
    {40, 1, 3, 7, 1, Pattern::Noise},
    {1, 40, 2, 1, 90, Pattern::Noise},
    // extreme ratios
    {5000, 1, 1, 1, 1, Pattern::Noise},
    {5000, 2, 3, 1, 1, Pattern::Smooth},
    {1, 5000, 3, 1, 1, Pattern::Noise},
    {1, 1, 3, 3000, 1, Pattern::Noise},
    {1, 2, 1, 1, 3000, Pattern::Binary},
    {2, 1, 4, 3000, 2, Pattern::Binary},
    {3000, 3, 2, 7, 3000, Pattern::Noise},
    // large enough for threads
    {640, 480, 3, 200, 150, Pattern::Smooth},
    {160, 120, 3, 700, 500, Pattern::Noise},
    {300, 1000, 1, 300, 333, Pattern::Noise},
    {1000, 300, 4, 321, 300, Pattern::Smooth},
    {2000, 30, 1, 1999, 1500, Pattern::Flat},
    {1500, 1100, 1, 97, 1, Pattern::Noise},
    {700, 500, 5, 313, 211, Pattern::Binary},
};

INSTANTIATE_TEST_SUITE_P(Table, ResamplerMatchesReference, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             // Test names may hold only letters, digits and underscores, so Name
                             // cannot serve here. The number is the row in kCases, so inserting a
                             // row renames the tests after it.
                             return "case" + std::to_string(param.index);
                         });

// The production code is compiled for several instruction sets and picks
// one at run time; every one this processor can run gives the same bytes.
TEST(ResamplerTest, EveryInstructionSetGivesTheSameBytes) {
    const Case cases[] = {
        {37, 23, 1, 70, 11, Pattern::Noise},   {37, 23, 3, 13, 50, Pattern::Smooth},
        {37, 23, 4, 90, 9, Pattern::Binary},   {37, 23, 2, 20, 20, Pattern::Noise},
        {37, 23, 5, 41, 30, Pattern::Flat},    {37, 23, 3, 37, 61, Pattern::Noise},
        {37, 23, 1, 100, 23, Pattern::Smooth}, {300, 200, 3, 97, 71, Pattern::Smooth},
        {64, 48, 1, 250, 190, Pattern::Flat},
    };
    // Read before the loop, because the loop narrows what Highway reports as supported.
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    EXPECT_GE(targets.size(), 1u);
    for (const int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        // Highway remembers the target it chose, so the narrowed set takes effect only after this
        // update.
        hwy::GetChosenTarget().Update(hwy::SupportedTargets());
        for (const Case& c : cases) {
            SCOPED_TRACE(Name(c));
            const Block src = MakePicture(c.pattern, c.width, c.height, c.components, 99);
            // Computed again for each target although it does not depend on it, which keeps the
            // loop simple; the pictures are small.
            const Block expected = scalar_reference::Resample(
                src.data(), c.width, c.height, c.components, c.newWidth, c.newHeight);
            const Block actual =
                Resample(src, c.width, c.height, c.components, c.newWidth, c.newHeight);
            const long long at = FirstDifference(expected, actual);
            EXPECT_EQ(at, -1) << Where(at, expected, actual);
        }
    }
    // Zero lifts the restriction, and the update makes dispatch choose from the full set again;
    // without both, later tests in this process would stay on the last target. The loop above uses
    // only EXPECT checks for this reason: a failing ASSERT would return before this point.
    hwy::SetSupportedTargetsForTest(0);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
}

}  // namespace
