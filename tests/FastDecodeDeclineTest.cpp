// What the fast decoder must decline by itself, whatever its caller checks:
// colour spaces it does not render, and entropy-coded data that ends
// inside an MCU larger than the buffer's pad. Each file is either declined
// or decoded to exactly libjpeg's pixels.

#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/FastDecode.h"
#include "imaging/fastdecode/StreamParser.h"

#include "tests/support/FastDecodeExpected.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/LibJpegReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::fastdecode;

namespace {

FastDecodeResult DecodeLikeTheFuzzTarget(const Bytes& file, bool parallel, Raster& raster) {
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    EXPECT_TRUE(reference.headerOk);
    FastDecodeLimits limits;
    limits.memoryCap = 256u << 20;
    limits.parallel = parallel;
    limits.progressiveOnly = false;
    const FastDecodeResult result =
        DecodeFast(file.data(), file.size(), ExpectedOf(reference), limits, raster);
    if (result == FastDecodeResult::Decoded) {
        EXPECT_TRUE(reference.ok);
        EXPECT_EQ(raster.pixels.size(), reference.pixels.size());
        EXPECT_TRUE(
            raster.pixels.size() == reference.pixels.size() &&
            std::equal(reference.pixels.begin(), reference.pixels.end(), raster.pixels.data()))
            << "pixels differ from libjpeg's";
    }
    return result;
}

// The offset of the first segment with this marker before SOS, or 0.
size_t FindSegment(const Bytes& file, int marker) {
    size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA) {
        if (file[pos + 1] == marker) return pos;
        pos += 2 + (file[pos + 2] << 8 | file[pos + 3]);
    }
    return 0;
}

void RemoveSegment(Bytes& file, int marker) {
    const size_t at = FindSegment(file, marker);
    ASSERT_NE(at, 0u);
    const size_t length = 2 + (file[at + 2] << 8 | file[at + 3]);
    file.erase(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + length));
}

void SetAdobeTransform(Bytes& file, unsigned char transform) {
    const size_t at = FindSegment(file, 0xEE);
    ASSERT_NE(at, 0u);
    file[at + 4 + 11] = transform;
}

// An Adobe segment (no JFIF) in front of a YCbCr file's other segments.
void ReplaceJfifWithAdobe(Bytes& file, unsigned char transform) {
    RemoveSegment(file, 0xE0);
    const Bytes adobe = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                         'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, transform};
    file.insert(file.begin() + 2, adobe.begin(), adobe.end());
}

struct ColourCase {
    std::string name;
    J_COLOR_SPACE fileSpace;
    std::function<void(Bytes&)> edit;
    bool decoded;  // the fast path takes it
};

std::vector<ColourCase> ColourCases() {
    return {
        {"RgbWithAdobeMarker", JCS_RGB, [](Bytes&) {}, false},
        {"RgbByComponentIds", JCS_RGB, [](Bytes& f) { RemoveSegment(f, 0xEE); }, false},
        {"AdobeTransformUnknown", JCS_RGB, [](Bytes& f) { SetAdobeTransform(f, 2); }, false},
        {"YcbcrWithJfif", JCS_YCbCr, [](Bytes&) {}, true},
        {"YcbcrWithAdobeMarker", JCS_YCbCr, [](Bytes& f) { ReplaceJfifWithAdobe(f, 1); }, true},
        {"RgbAdobeMarkerOnYcbcrIds", JCS_YCbCr, [](Bytes& f) { ReplaceJfifWithAdobe(f, 0); },
         false},
    };
}

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.name;
}

class ColourSpace : public testing::TestWithParam<ColourCase> {};

// cjpeg -rgb -progressive: libjpeg renders the components as R, G and B,
// which the fast path, converting from YCbCr, does not.
TEST_P(ColourSpace, OnlyYcbcrIsDecoded) {
    const ColourCase& c = GetParam();
    for (bool progressive : {true, false}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        JpegRecipe recipe;
        recipe.width = 40;
        recipe.height = 24;
        recipe.fileSpace = c.fileSpace;
        recipe.progressive = progressive;
        Bytes file = MakeJpeg(recipe);
        c.edit(file);
        for (bool parallel : {false, true}) {
            Raster raster;
            EXPECT_EQ(DecodeLikeTheFuzzTarget(file, parallel, raster) == FastDecodeResult::Decoded,
                      c.decoded);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FastDecode, ColourSpace, testing::ValuesIn(ColourCases()),
                         [](const auto& param) { return param.param.name; });

void AppendSegment(Bytes& file, int marker, const Bytes& body) {
    const size_t length = body.size() + 2;
    file.insert(file.end(),
                {0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(length >> 8),
                 static_cast<unsigned char>(length & 0xFF)});
    file.insert(file.end(), body.begin(), body.end());
}

// A baseline file of one MCU of ten blocks (luma 2x4, chroma 1x1) whose
// Huffman tables hold a single 16-bit code each, all zeros, for the longest
// value there is: each block reads about 250 bytes of the zeros after the
// short data, the MCU about 2.5 kB, far more than the pad behind the data.
Bytes TenBlockMcuOfLongCodes() {
    Bytes file = {0xFF, 0xD8};
    Bytes quant(65, 1);
    quant[0] = 0x00;
    AppendSegment(file, 0xDB, quant);
    AppendSegment(file, 0xC0, {8, 0, 32, 0, 16, 3, 1, 0x24, 0, 2, 0x11, 0, 3, 0x11, 0});
    Bytes dc = {0x00};
    Bytes ac = {0x10};
    for (int length = 1; length <= 16; ++length) {
        dc.push_back(length == 16 ? 1 : 0);
        ac.push_back(length == 16 ? 1 : 0);
    }
    dc.push_back(11);    // a DC difference of 11 bits
    ac.push_back(0x0F);  // run 0, 15 bits
    AppendSegment(file, 0xC4, dc);
    AppendSegment(file, 0xC4, ac);
    AppendSegment(file, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
    file.insert(file.end(), 400, 0x00);  // not even one block's worth
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

// The fast decoder's sequential path (taken by its tests and fuzz target)
// bounds every block: the file is declined, as libjpeg warns of the data's
// early end, without reading past the buffer (seen by the address
// sanitizer when the bound was once per MCU).
TEST(FastDecode, DataEndingInsideALargeMcuIsDeclined) {
    const Bytes file = TenBlockMcuOfLongCodes();
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    ASSERT_TRUE(reference.headerOk);
    EXPECT_GT(reference.warnings, 0);
    for (bool parallel : {false, true}) {
        Raster raster;
        EXPECT_EQ(DecodeLikeTheFuzzTarget(file, parallel, raster), FastDecodeResult::Declined);
        Layout layout;
        ASSERT_TRUE(ParseStream(file.data(), file.size(), layout));
        CoefficientImage image;
        EXPECT_EQ(DecodeCoefficients(layout, file.data(), image, parallel, {}),
                  CoefficientResult::Declined);
    }
}

}  // namespace
