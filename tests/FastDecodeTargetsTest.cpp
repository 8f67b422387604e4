// The fast decoder's entropy decoding is compiled for each instruction set
// (with BMI2's bit deposit from AVX2 up, a loop below): every one the
// machine runs gives libjpeg's coefficients.

#include "imaging/ZigzagOrder.h"
#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/StreamParser.h"

#include "tests/support/JpegFixtures.h"
#include "tests/support/LibJpegReference.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::fastdecode;

namespace {

struct Picture {
    std::string name;
    Bytes file;
};

// One recipe is changed step by step, so each picture inherits the settings before it: the
// optimised and grey ones are still progressive at quality 100.
std::vector<Picture> Pictures() {
    std::vector<Picture> pictures;
    auto add = [&](std::string name, JpegRecipe recipe, bool noise) {
        const Bytes pixels =
            noise ? MakeNoise(static_cast<size_t>(recipe.width) * recipe.height * recipe.components,
                              recipe.seed)
                  : Bytes{};
        pictures.push_back({std::move(name), MakeJpeg(recipe, pixels)});
    };
    // Neither side is a multiple of 8 (173 = 21 * 8 + 5, 95 = 11 * 8 + 7), so the last block
    // column and row are partly padding.
    JpegRecipe recipe;
    recipe.width = 173;
    recipe.height = 95;
    recipe.progressive = true;
    add("Progressive", recipe, false);
    // Noise at quality 100: blocks with more than 32 nonzero coefficients,
    // whose correction bits come in more than one word.
    recipe.quality = 100;
    add("ProgressiveNoise", recipe, true);
    recipe.optimize = true;
    add("ProgressiveNoiseOptimised", recipe, true);
    // The component count and the input colour space change together: libjpeg takes greyscale
    // input with one component only.
    recipe.components = 1;
    recipe.inSpace = JCS_GRAYSCALE;
    add("ProgressiveGreyNoise", recipe, true);
    // Starts afresh, dropping the progressive, optimised and grey settings and the size.
    recipe = JpegRecipe{};
    recipe.quality = 100;
    add("BaselineNoise", recipe, true);
    return pictures;
}

// A failed ASSERT leaves only this helper, so the caller still goes on to the next picture and
// target.
void ExpectLibjpegsCoefficients(const Bytes& file) {
    const ReferenceCoefficients reference = ReferenceReadCoefficients(file.data(), file.size());
    ASSERT_TRUE(reference.ok);
    Layout layout;
    ASSERT_TRUE(ParseStream(file.data(), file.size(), layout));
    for (bool parallel : {false, true}) {
        CoefficientImage image;
        ASSERT_EQ(DecodeCoefficients(layout, file.data(), image, parallel, {}),
                  CoefficientResult::Decoded);
        ASSERT_EQ(image.planes.size(), reference.planes.size());
        for (size_t c = 0; c < image.planes.size(); ++c) {
            const auto& theirs = reference.planes[c].coefficients;
            const int16_t* ours = image.planes[c].Block(0, 0);
            // Counted rather than asserted one by one, so a broken target gives one failure per
            // component.
            size_t differences = 0;
            // libjpeg's blocks are in natural order, ours in zigzag. For i = 72, block 1 starts at
            // 64 and natural index 8 is zigzag 2, so ours[66] is compared.
            for (size_t i = 0; i < theirs.size(); ++i)
                differences +=
                    theirs[i] != ours[i / 64 * 64 + kNaturalToZigzag[static_cast<int>(i % 64)]];
            EXPECT_EQ(differences, 0u) << "component " << c;
        }
    }
}

TEST(FastDecode, EveryInstructionSetGivesLibjpegsCoefficients) {
    const std::vector<Picture> pictures = Pictures();
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    for (int64_t target : targets) {
        SCOPED_TRACE(hwy::TargetName(target));
        // Overrides Highway's dispatch for the whole process, until the reset after the loop.
        hwy::SetSupportedTargetsForTest(target);
        for (const Picture& picture : pictures) {
            SCOPED_TRACE(picture.name);
            ExpectLibjpegsCoefficients(picture.file);
        }
    }
    hwy::SetSupportedTargetsForTest(0);
    // An empty list would skip the loop and pass with nothing compared.
    EXPECT_FALSE(targets.empty());
}

}  // namespace
