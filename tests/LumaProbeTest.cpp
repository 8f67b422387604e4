// The SSIM search's probe against what it stands for: the luma encoded by
// libjpeg alone and decoded by libjpeg, sample for sample.
#include "imaging/JpegCodec.h"
#include "imaging/metric/LumaProbe.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RasterOf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every quality's table shape, band edges below, at and above a band (64
// rows) and a block, one pixel, a picture the size of a photograph's band
// count; smooth content and noise (the largest coefficients).
TEST(LumaProbe, IsTheDecodedLumaOfTheEncoding) {
    const struct {
        int width, height;
    } kShapes[] = {{1, 1}, {7, 5}, {9, 63}, {17, 64}, {33, 65}, {250, 130}, {1031, 1021}};
    for (const auto& shape : kShapes)
        for (const bool noise : {false, true})
            for (const int quality : {1, 25, 50, 67, 81, 95, 100}) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                             (noise ? " noise" : " pattern") + " quality " +
                             std::to_string(quality));
                const size_t count = static_cast<size_t>(shape.width) * shape.height;
                const Bytes samples =
                    noise ? MakeNoise(count, 5) : MakePattern(shape.width, shape.height, 1, 5);
                const korvane::Raster grey = RasterOf(shape.width, shape.height, 1, samples);
                korvane::EncodeOptions libjpegAlone;
                libjpegAlone.fastPath = false;
                std::vector<unsigned char> encoding;
                std::string reason;
                ASSERT_TRUE(korvane::CJpegCodec().EncodeToMemory(grey, quality, encoding, reason,
                                                                 libjpegAlone));
                const DecodedJpeg decoded = DecodeJpeg(Bytes(encoding.begin(), encoding.end()));
                ASSERT_TRUE(decoded.ok);
                korvane::metric::LumaPlane probed;
                ASSERT_TRUE(korvane::metric::ProbeLuma(grey, quality, {}, probed, reason));
                EXPECT_EQ(probed.width, shape.width);
                EXPECT_EQ(probed.height, shape.height);
                EXPECT_TRUE(Bytes(probed.samples.begin(), probed.samples.end()) == decoded.pixels);
                // The way it stands in for, taken where the fast paths are off.
                korvane::metric::LumaPlane encodedAndDecoded;
                ASSERT_TRUE(korvane::metric::ProbeLuma(grey, quality, libjpegAlone,
                                                       encodedAndDecoded, reason));
                EXPECT_TRUE(encodedAndDecoded.samples == probed.samples);
            }
}

TEST(LumaProbe, NoPixelsIsAFailureWithItsReason) {
    std::string reason;
    korvane::Raster empty;
    empty.width = 10;
    empty.height = 10;
    empty.components = 1;
    empty.colorSpace = korvane::ColorSpace::Grayscale;
    korvane::metric::LumaPlane plane;
    EXPECT_FALSE(korvane::metric::ProbeLuma(empty, 80, {}, plane, reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
