/*
 * Checks the move that turns a camera's stored picture upright by working backwards from the
 * answer. A random upright block is rearranged into what would be stored under one orientation
 * value, then UprightTransformFor names the move and ApplyUprightMove has to give the upright
 * bytes back. The arrangement comes from UprightPlace, so the two must agree on where each pixel
 * belongs. Values outside 1 to 8 must ask for no move.
 */
#include "imaging/Orientation.h"

#include "tests/support/UprightPlace.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using Block = std::vector<unsigned char>;

// The picture a camera stores for an upright one under that orientation.
Block StoredPicture(const Block& upright, int uprightWidth, int uprightHeight, int c,
                    int orientation, int& storedWidth, int& storedHeight) {
    // Orientations 5 to 8 exchange the sides, so an upright 2x3 picture is stored as 3x2; 1 to 4
    // keep the size.
    const bool swapped = orientation >= 5;
    storedWidth = swapped ? uprightHeight : uprightWidth;
    storedHeight = swapped ? uprightWidth : uprightHeight;
    Block stored(upright.size());
    for (int y = 0; y < storedHeight; ++y) {
        for (int x = 0; x < storedWidth; ++x) {
            // The loop runs over the stored pixels and pulls each from its upright place, so no
            // stored sample is left unset.
            const Point p = UprightPlace(orientation, x, y, storedWidth, storedHeight);
            for (int j = 0; j < c; ++j)
                stored[(static_cast<size_t>(y) * storedWidth + x) * c + j] =
                    upright[(static_cast<size_t>(p.y) * uprightWidth + p.x) * c + j];
        }
    }
    return stored;
}

Block RandomBlock(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Block block(size);
    for (auto& sample : block)
        sample = static_cast<unsigned char>(random());
    return block;
}

class UprightCases : public ::testing::TestWithParam<int> {};

TEST_P(UprightCases, StoredPictureBecomesTheUprightOne) {
    const int orientation = GetParam();
    struct Shape {
        int width, height, components;
    };
    // The six shapes take six seeds in a row, 300 to 305 for orientation 3, so no two cases share
    // a seed.
    unsigned seed = static_cast<unsigned>(orientation) * 100;
    for (const Shape shape : {Shape{1, 1, 3}, Shape{2, 3, 1}, Shape{67, 130, 3}, Shape{130, 67, 4},
                              Shape{65, 9, 2}, Shape{5, 129, 5}}) {
        SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + "x" +
                     std::to_string(shape.components));
        const int c = shape.components;
        const Block upright =
            RandomBlock(static_cast<size_t>(shape.width) * shape.height * c, seed++);
        int w = 0, h = 0;
        const Block stored =
            StoredPicture(upright, shape.width, shape.height, c, orientation, w, h);

        const UprightTransform transform = UprightTransformFor(orientation);
        EXPECT_EQ(transform.swapsSize, orientation >= 5);
        // Orientation 1 ends here: for UprightMove::None the rotation returns an empty block,
        // which the checks below would reject.
        if (orientation == 1) {
            EXPECT_EQ(transform.move, UprightMove::None);
            EXPECT_EQ(stored, upright);
            continue;
        }
        const CRotator rotator;
        const PixelBlock out = ApplyUprightMove(rotator, transform.move, stored.data(), w, h, c);
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.size(), stored.size());
        EXPECT_EQ(Block(out.data(), out.data() + out.size()), upright);
        // The upright width is the stored height when the sides are exchanged: 67x130 under
        // orientation 6 is stored as 130x67, and h is 67.
        EXPECT_EQ(transform.swapsSize ? h : w, shape.width);
    }
}

// Range leaves out its end, so this runs orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(ExifValues, UprightCases, ::testing::Range(1, 9),
                         [](const auto& testInfo) {
                             return "Orientation" + std::to_string(testInfo.param);
                         });

TEST(UprightTransformTest, ValuesOutsideTheTagsRangeMeanNoMove) {
    for (const int value : {0, -1, 9, 255, 65535}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(UprightTransformFor(value).move, UprightMove::None);
        EXPECT_FALSE(UprightTransformFor(value).swapsSize);
    }
    const unsigned char pixel[3] = {1, 2, 3};
    EXPECT_TRUE(ApplyUprightMove(CRotator(), UprightMove::None, pixel, 1, 1, 3).empty());
}

}  // namespace
