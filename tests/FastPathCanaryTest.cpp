/*
 * Compares the fast JPEG paths with libjpeg, first as built, where they must agree, then once per
 * table row with one path spoiled, where they must not. A row wraps all four callables of its own
 * copy of the set, and its flags decide whether a wrapper declines, alters the real path's output
 * or passes it through. The verdict is the return value; the reason arrives in the caller's
 * string.
 */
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
        // Each row sets exactly one of these, so its expected message belongs to one path.
        bool breakDecoder, declineDecoder, breakEncoder, declineEncoder, breakBaseline,
            breakProgressive;
        const char* says;
    };
    const Case cases[] = {
        {"one pixel off", true, false, false, false, false, false, "픽셀"},
        {"decoder declines", false, true, false, false, false, false, "디코더"},
        {"one byte off", false, false, true, false, false, false, "고속 인코더의 바이트"},
        {"encoder declines", false, false, false, true, false, false, "인코더"},
        {"lossless baseline off", false, false, false, false, true, false, "무손실"},
        {"progressive off", false, false, false, false, false, true, "프로그레시브"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FastPaths paths = TheFastPaths();
        // Taken out before the member is replaced: a wrapper that called paths.decode would call
        // itself without end.
        const auto decode = paths.decode;
        paths.decode = [&](const std::vector<unsigned char>& file,
                           const fastdecode::ExpectedPicture& expected, Raster& raster) {
            if (c.declineDecoder) return fastdecode::FastDecodeResult::Declined;
            const auto result = decode(file, expected, raster);
            // Flips only the lowest bit, 200 to 201 for instance, so a comparison with a tolerance
            // would miss it. The raster must hold more than 1000 elements.
            if (c.breakDecoder) raster.pixels.data()[1000] ^= 1;
            return result;
        };
        const auto encode = paths.encode;
        paths.encode = [&](const Raster& raster, int quality, std::vector<uint8_t>& out) {
            if (c.declineEncoder) return fastencode::FastEncodeResult::Declined;
            const auto result = encode(raster, quality, out);
            // One bit changes in the middle, index 300 of 600 bytes; length and result stay, so
            // only the bytes show it.
            if (c.breakEncoder) out[out.size() / 2] ^= 0x10;
            return result;
        };
        const auto writeBaseline = paths.writeBaseline;
        paths.writeBaseline = [&](const lossless::CoefficientPicture& picture,
                                  std::vector<uint8_t>& out) {
            const bool written = writeBaseline(picture, out);
            if (c.breakBaseline) out[out.size() / 2] ^= 0x01;
            return written;
        };
        const auto writeProgressive = paths.writeProgressive;
        paths.writeProgressive = [&](const lossless::CoefficientPicture& picture,
                                     std::vector<uint8_t>& out) {
            const bool written = writeProgressive(picture, out);
            if (c.breakProgressive) out[out.size() / 2] ^= 0x01;
            return written;
        };
        std::string difference;
        EXPECT_FALSE(FastPathsAgreeWithLibjpeg(paths, difference));
        // A refusal for some other reason does not pass: the message must contain the row's word.
        EXPECT_NE(difference.find(c.says), std::string::npos) << difference;
    }
}
