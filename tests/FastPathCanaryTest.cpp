#include "imaging/FastPathCanary.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(FastPathCanaryTest, TheBuiltPathsAgreeWithThisLibjpeg) {
    std::string difference;
    EXPECT_TRUE(FastPathsAgreeWithLibjpeg(TheFastPaths(), difference)) << difference;
    EXPECT_TRUE(FastPathsTrusted());
}

// A fast path that a swapped library would make wrong, by one pixel or one
// byte, or that declines: each is caught and named.
TEST(FastPathCanaryTest, ADifferenceOrADeclineIsCaught) {
    struct Case {
        const char* name;
        bool breakDecoder, declineDecoder, breakEncoder, declineEncoder;
        const char* says;
    };
    const Case cases[] = {
        {"one pixel off", true, false, false, false, "픽셀"},
        {"decoder declines", false, true, false, false, "디코더"},
        {"one byte off", false, false, true, false, "바이트"},
        {"encoder declines", false, false, false, true, "인코더"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FastPaths paths = TheFastPaths();
        const auto decode = paths.decode;
        paths.decode = [&](const std::vector<unsigned char>& file,
                           const fastdecode::ExpectedPicture& expected, Raster& raster) {
            if (c.declineDecoder) return fastdecode::FastDecodeResult::Declined;
            const auto result = decode(file, expected, raster);
            if (c.breakDecoder) raster.pixels.data()[1000] ^= 1;
            return result;
        };
        const auto encode = paths.encode;
        paths.encode = [&](const Raster& raster, int quality, std::vector<uint8_t>& out) {
            if (c.declineEncoder) return fastencode::FastEncodeResult::Declined;
            const auto result = encode(raster, quality, out);
            if (c.breakEncoder) out[out.size() / 2] ^= 0x10;
            return result;
        };
        std::string difference;
        EXPECT_FALSE(FastPathsAgreeWithLibjpeg(paths, difference));
        EXPECT_NE(difference.find(c.says), std::string::npos) << difference;
    }
}
