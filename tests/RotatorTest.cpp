/*
 * Checks the turns and mirror images of CRotator against two independent references: small blocks
 * whose results are written out by hand, and a slow per-pixel mapping run over random blocks of
 * many sizes. Each turn or mirror is called through a member pointer by one helper, which copies
 * the result into a vector so that blocks compare by value. A block carries no width or height, so
 * the tests track the shape themselves and swap the two sides after a quarter turn. Round trips
 * and refused sizes complete the checks.
 */
#include "imaging/Rotator.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using Block = std::vector<unsigned char>;
using TurnMember = PixelBlock (CRotator::*)(const unsigned char*, int, int, int) const;

// Runs one turn and copies the result out of its exact-size block, so that
// AddressSanitizer sees any write past the end.
Block Turn(TurnMember turn, const Block& src, int width, int height, int components) {
    CRotator rotator;
    const PixelBlock out = (rotator.*turn)(src.data(), width, height, components);
    // An empty result is passed on as an empty vector, so a refused size shows up as a failed
    // comparison in the caller and nothing is copied from it.
    if (out.empty()) return {};
    EXPECT_EQ(out.size(), src.size());
    return Block(out.data(), out.data() + src.size());
}

Block Clockwise(const Block& src, int w, int h, int c) {
    return Turn(&CRotator::RotateClockwise, src, w, h, c);
}
Block CounterClockwise(const Block& src, int w, int h, int c) {
    return Turn(&CRotator::RotateCounterClockwise, src, w, h, c);
}
Block HalfTurn(const Block& src, int w, int h, int c) {
    return Turn(&CRotator::RotateHalfTurn, src, w, h, c);
}

// The content depends only on the seed and the total size, so a failing case has the same samples
// on the next run.
Block RandomBlock(int width, int height, int components, unsigned seed) {
    std::mt19937 random(seed);
    // The cast comes first so that the whole product is computed in size_t rather than int.
    Block block(static_cast<size_t>(width) * height * components);
    for (auto& sample : block)
        sample = static_cast<unsigned char>(random());
    return block;
}

// The destination pixel (x', y') of each turn comes from this source pixel.
struct SourceOf {
    int x, y;
};
using Mapping = SourceOf (*)(int xd, int yd, int width, int height);

// For a source 3 wide and 2 high the result is 2 wide and 3 high, and its pixel (1, 2) comes from
// source (2, 2 - 1 - 1) = (2, 0), the top right corner.
SourceOf ClockwiseSource(int xd, int yd, int, int height) {
    return {yd, height - 1 - xd};
}
SourceOf HalfTurnSource(int xd, int yd, int width, int height) {
    return {width - 1 - xd, height - 1 - yd};
}
SourceOf CounterClockwiseSource(int xd, int yd, int width, int) {
    return {width - 1 - yd, xd};
}
SourceOf MirrorHorizontalSource(int xd, int yd, int width, int) {
    return {width - 1 - xd, yd};
}
SourceOf MirrorVerticalSource(int xd, int yd, int, int height) {
    return {xd, height - 1 - yd};
}
SourceOf TransposeSource(int xd, int yd, int, int) {
    return {yd, xd};
}
// The flip over the other diagonal: result pixel (0, 0) comes from the bottom right source pixel,
// and (1, 0) from the one directly above it.
SourceOf TransverseSource(int xd, int yd, int width, int height) {
    return {width - 1 - yd, height - 1 - xd};
}

// The plain reference that the real turns must match. `quarter` says that the result is `height`
// wide and `width` high; with the wrong value the row stride below would be wrong, although the
// total size would still fit.
Block ByMapping(Mapping source, bool quarter, const Block& src, int width, int height, int c) {
    const int dstWidth = quarter ? height : width;
    const int dstHeight = quarter ? width : height;
    Block dst(src.size());
    for (int yd = 0; yd < dstHeight; ++yd) {
        for (int xd = 0; xd < dstWidth; ++xd) {
            const SourceOf s = source(xd, yd, width, height);
            for (int j = 0; j < c; ++j) {
                // Rows are packed without padding. In the 3x2 clockwise case with one component,
                // result pixel (1, 2) is sample 2 * 2 + 1 = 5 and takes source sample 0 * 3 + 2 =
                // 2.
                dst[(static_cast<size_t>(yd) * dstWidth + xd) * c + j] =
                    src[(static_cast<size_t>(s.y) * width + s.x) * c + j];
            }
        }
    }
    return dst;
}

// Pixels A B / C D, each of `components` samples that differ per pixel and
// per component, so any reordering inside a pixel shows.
Block Pixels(const std::vector<char>& names, int components) {
    Block block;
    for (char name : names) {
        for (int j = 0; j < components; ++j) {
            // The factor 8 leaves room for the five components used here, so no two samples are
            // equal even after the cut to one byte: 'A' gives 65 * 8 = 520, stored as 8, 9, 10 and
            // so on, and 'B' starts at 16.
            block.push_back(static_cast<unsigned char>(name * 8 + j));
        }
    }
    return block;
}

TEST(RotatorTest, TwoByTwoFollowsTheTurns) {
    for (int c = 1; c <= 5; ++c) {
        SCOPED_TRACE("components " + std::to_string(c));
        const Block abcd = Pixels({'A', 'B', 'C', 'D'}, c);
        EXPECT_EQ(Clockwise(abcd, 2, 2, c), Pixels({'C', 'A', 'D', 'B'}, c));
        EXPECT_EQ(CounterClockwise(abcd, 2, 2, c), Pixels({'B', 'D', 'A', 'C'}, c));
        EXPECT_EQ(HalfTurn(abcd, 2, 2, c), Pixels({'D', 'C', 'B', 'A'}, c));
    }
}

TEST(RotatorTest, OneRowBecomesOneColumn) {
    for (int c = 1; c <= 5; ++c) {
        SCOPED_TRACE("components " + std::to_string(c));
        const Block ab = Pixels({'A', 'B'}, c);
        // Clockwise, the left pixel ends on top, so the bytes stay in order although the shape is
        // now 1x2. Counterclockwise, the right pixel ends on top.
        EXPECT_EQ(Clockwise(ab, 2, 1, c), Pixels({'A', 'B'}, c));
        EXPECT_EQ(CounterClockwise(ab, 2, 1, c), Pixels({'B', 'A'}, c));
        EXPECT_EQ(HalfTurn(ab, 2, 1, c), Pixels({'B', 'A'}, c));
    }
}

// A single pixel has nowhere to move, so each turn must return its samples untouched; a turn that
// reversed bytes instead of pixels would fail here.
TEST(RotatorTest, ComponentOrderIsKept) {
    const Block rgb = {10, 20, 30};
    const Block cmyk = {10, 20, 30, 40};
    for (TurnMember turn : {&CRotator::RotateClockwise, &CRotator::RotateHalfTurn,
                            &CRotator::RotateCounterClockwise}) {
        EXPECT_EQ(Turn(turn, rgb, 1, 1, 3), rgb);
        EXPECT_EQ(Turn(turn, cmyk, 1, 1, 4), cmyk);
    }
}

struct Size {
    int width, height;
};

// Sizes around and across the 64-pixel tiles, thin strips and odd shapes.
const Size kSizes[] = {{1, 1},   {1, 9},   {9, 1},   {3, 2},     {63, 64},  {64, 64},
                       {65, 63}, {130, 7}, {7, 130}, {129, 200}, {257, 66}, {1000, 3}};

TEST(RotatorTest, EveryTurnFollowsItsMapping) {
    unsigned seed = 1;
    for (const Size size : kSizes) {
        for (int c = 1; c <= 5; ++c) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + "x" +
                         std::to_string(c));
            const int w = size.width, h = size.height;
            // Each size and component count gets its own seed, so a result left from an earlier
            // case cannot pass for this one.
            const Block src = RandomBlock(w, h, c, seed++);
            EXPECT_EQ(Clockwise(src, w, h, c), ByMapping(ClockwiseSource, true, src, w, h, c));
            EXPECT_EQ(HalfTurn(src, w, h, c), ByMapping(HalfTurnSource, false, src, w, h, c));
            EXPECT_EQ(CounterClockwise(src, w, h, c),
                      ByMapping(CounterClockwiseSource, true, src, w, h, c));
        }
    }
}

TEST(RotatorTest, TurnsThatAddUpToNothingGiveBackTheStart) {
    unsigned seed = 100;
    for (const Size size : kSizes) {
        for (int c = 1; c <= 5; ++c) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + "x" +
                         std::to_string(c));
            const int w = size.width, h = size.height;
            const Block src = RandomBlock(w, h, c, seed++);

            Block four = src;
            for (int turn = 0; turn < 4; ++turn) {
                // The sides swap after each quarter turn: 130x7 goes in as 130x7, 7x130, 130x7 and
                // 7x130.
                const bool upright = turn % 2 == 0;
                four = Clockwise(four, upright ? w : h, upright ? h : w, c);
            }
            EXPECT_EQ(four, src);
            // The clockwise result is h wide and w high, so the turn back takes the sides swapped;
            // a half turn keeps them.
            EXPECT_EQ(CounterClockwise(Clockwise(src, w, h, c), h, w, c), src);
            EXPECT_EQ(HalfTurn(HalfTurn(src, w, h, c), w, h, c), src);
        }
    }
}

TEST(RotatorTest, HalfTurnReversesTheSamplesOfOneComponent) {
    const Block src = RandomBlock(37, 11, 1, 7);
    const Block turned = HalfTurn(src, 37, 11, 1);
    // With one component, result sample i comes from sample 37 * 11 - 1 - i, which is the whole
    // block read backwards. With more components this would also reverse the samples inside each
    // pixel, so the shortcut holds for one only.
    EXPECT_EQ(turned, Block(src.rbegin(), src.rend()));
}

// The mirror images, each with the plain mapping it must follow.
struct MirrorCase {
    const char* name;
    TurnMember member;
    Mapping source;
    // True when the result is height wide and width high; it selects both the layout of the
    // reference and the sides for the second pass.
    bool swapsSize;
};
const MirrorCase kMirrors[] = {
    {"MirrorHorizontal", &CRotator::MirrorHorizontal, MirrorHorizontalSource, false},
    {"MirrorVertical", &CRotator::MirrorVertical, MirrorVerticalSource, false},
    {"Transpose", &CRotator::Transpose, TransposeSource, true},
    {"Transverse", &CRotator::Transverse, TransverseSource, true},
};

TEST(RotatorTest, TwoByTwoFollowsTheMirrors) {
    // Listed in the order of kMirrors, since both are read with the same index; a mirror added or
    // moved there needs the same change here.
    const std::vector<char> expected[] = {
        {'B', 'A', 'D', 'C'}, {'C', 'D', 'A', 'B'}, {'A', 'C', 'B', 'D'}, {'D', 'B', 'C', 'A'}};
    for (int c = 1; c <= 5; ++c) {
        for (size_t m = 0; m < std::size(kMirrors); ++m) {
            SCOPED_TRACE(std::string(kMirrors[m].name) + " components " + std::to_string(c));
            EXPECT_EQ(Turn(kMirrors[m].member, Pixels({'A', 'B', 'C', 'D'}, c), 2, 2, c),
                      Pixels(expected[m], c));
        }
    }
}

TEST(RotatorTest, EveryMirrorFollowsItsMappingAndUndoesItself) {
    unsigned seed = 500;
    for (const MirrorCase& mirror : kMirrors) {
        for (const Size size : kSizes) {
            for (int c = 1; c <= 5; ++c) {
                SCOPED_TRACE(std::string(mirror.name) + " " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + "x" + std::to_string(c));
                const int w = size.width, h = size.height;
                const Block src = RandomBlock(w, h, c, seed++);
                const Block once = Turn(mirror.member, src, w, h, c);
                EXPECT_EQ(once, ByMapping(mirror.source, mirror.swapsSize, src, w, h, c));
                // Each mirror is its own inverse, but after a flip over a diagonal the second pass
                // must be given the new shape: 1000x3 goes back in as 3x1000.
                const int w2 = mirror.swapsSize ? h : w, h2 = mirror.swapsSize ? w : h;
                EXPECT_EQ(Turn(mirror.member, once, w2, h2, c), src);
            }
        }
    }
}

TEST(RotatorTest, SizesThatCannotBeRepresentedGiveNull) {
    const unsigned char pixel[4] = {1, 2, 3, 4};
    CRotator rotator;
    // The block size is checked before anything is read, so one pixel of
    // storage is enough for these calls.
    EXPECT_TRUE(rotator.RotateClockwise(pixel, INT_MAX, INT_MAX, INT_MAX).empty());
    EXPECT_TRUE(rotator.RotateHalfTurn(pixel, INT_MAX, INT_MAX, INT_MAX).empty());
    EXPECT_TRUE(rotator.RotateCounterClockwise(pixel, INT_MAX, INT_MAX, INT_MAX).empty());
    // Zero and negative values are tried in different positions across the turns: no components,
    // no width and a negative height.
    EXPECT_TRUE(rotator.RotateClockwise(pixel, 1, 1, 0).empty());
    EXPECT_TRUE(rotator.RotateHalfTurn(pixel, 0, 1, 1).empty());
    EXPECT_TRUE(rotator.RotateCounterClockwise(pixel, 1, -1, 1).empty());
    for (const MirrorCase& mirror : kMirrors) {
        SCOPED_TRACE(mirror.name);
        // INT_MAX cubed is far beyond 64 bits, so the size has to be refused before the product is
        // used.
        EXPECT_TRUE((rotator.*mirror.member)(pixel, INT_MAX, INT_MAX, INT_MAX).empty());
        EXPECT_TRUE((rotator.*mirror.member)(pixel, 0, 1, 1).empty());
        EXPECT_TRUE((rotator.*mirror.member)(pixel, 1, 1, -1).empty());
    }
}

}  // namespace
