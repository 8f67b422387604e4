// The fast decoder against libjpeg itself: the same coefficients as
// jpeg_read_coefficients and the same pixels as jpeg_read_scanlines, on
// fixtures made here with libjpeg and on the real photographs; and every
// file it does not take left to libjpeg.

#include "imaging/DecodeGuard.h"
#include "imaging/JpegDecoder.h"
#include "imaging/fastdecode/CoefficientDecoder.h"
#include "imaging/fastdecode/FastDecode.h"
#include "imaging/fastdecode/StreamParser.h"
#include "imaging/lossless/CoefficientPicture.h"

#include "tests/support/ByteBuilders.h"
#include "tests/support/FastDecodeExpected.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/LibJpegReference.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::fastdecode;

namespace {

// How a fixture is encoded; the chroma components are 1x1.
struct Recipe {
    std::string name;
    int width = 96, height = 64, components = 3;
    int lumaH = 2, lumaV = 2;
    bool progressive = false;
    bool optimize = false;
    int restartRows = 0;  // restart_in_rows
    int restartMcus = 0;  // restart_interval
    bool scanPerComponent = false;
    bool arithmetic = false;
    bool incompleteProgression = false;  // ends before the last bit of AC
    std::vector<jpeg_scan_info> scans;   // a progression of its own, when not empty
    int quality = 90;
    bool cmyk = false;             // four components from CMYK pixels, the Adobe marker
    bool sixteenBitQuant = false;  // a luma table beyond 255: 16-bit DQT entries
};

void PrintTo(const Recipe& recipe, std::ostream* out) {
    *out << recipe.name;
}

struct EncodeError {
    // Must stay the first member: libjpeg knows only this address, and EncodeFailed casts it back
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jumpBack;
};

// Installed as error_exit, which libjpeg does not allow to return, so it jumps back to the setjmp
// in Encode.
[[noreturn]] void EncodeFailed(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<EncodeError*>(cinfo->err)->jumpBack, 1);
}

Bytes Encode(const Recipe& recipe) {
    const int components = recipe.cmyk ? 4 : recipe.components;
    const Bytes pixels = MakePattern(recipe.width, recipe.height, components, 7);
    jpeg_compress_struct cinfo;
    EncodeError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = EncodeFailed;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_scan_info scans[8];
    if (setjmp(err.jumpBack)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    cinfo.input_components = components;
    cinfo.in_color_space = recipe.cmyk              ? JCS_CMYK
                           : recipe.components == 1 ? JCS_GRAYSCALE
                                                    : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    if (recipe.sixteenBitQuant) {
        unsigned int table[64];
        for (int k = 0; k < 64; ++k)
            table[k] = k == 0 ? 20 : 300 + 7 * k;
        jpeg_add_quant_table(&cinfo, 0, table, 100, FALSE);
    }
    cinfo.comp_info[0].h_samp_factor = recipe.lumaH;
    cinfo.comp_info[0].v_samp_factor = recipe.lumaV;
    cinfo.optimize_coding = recipe.optimize ? TRUE : FALSE;
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = recipe.restartRows;
    cinfo.restart_interval = static_cast<unsigned>(recipe.restartMcus);
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    if (recipe.scanPerComponent) {
        for (int c = 0; c < recipe.components; ++c) {
            scans[c] = jpeg_scan_info{1, {c, 0, 0, 0}, 0, 63, 0, 0};
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = recipe.components;
    }
    if (!recipe.scans.empty()) {
        cinfo.scan_info = recipe.scans.data();
        cinfo.num_scans = static_cast<int>(recipe.scans.size());
    }
    if (recipe.incompleteProgression) {
        // DC complete, AC without its lowest bit: libjpeg smooths such blocks.
        cinfo.progressive_mode = TRUE;
        scans[0] = jpeg_scan_info{recipe.components, {0, 1, 2, 0}, 0, 0, 0, 0};
        for (int c = 0; c < recipe.components; ++c)
            scans[1 + c] = jpeg_scan_info{1, {c, 0, 0, 0}, 1, 63, 0, 1};
        cinfo.scan_info = scans;
        cinfo.num_scans = 1 + recipe.components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const size_t rowBytes = static_cast<size_t>(recipe.width) * recipe.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<unsigned char*>(pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + size);
    std::free(buffer);
    return file;
}

Recipe Make(std::string name, int width, int height) {
    Recipe recipe;
    recipe.name = std::move(name);
    recipe.width = width;
    recipe.height = height;
    return recipe;
}

std::vector<Recipe> PlainRecipes() {
    std::vector<Recipe> recipes;
    auto add = [&](Recipe recipe, auto&& change) {
        change(recipe);
        recipes.push_back(recipe);
    };
    add(Make("Baseline420", 96, 64), [](Recipe&) {});
    add(Make("Baseline422", 97, 61), [](Recipe& r) { r.lumaV = 1; });
    add(Make("Baseline444", 33, 17), [](Recipe& r) { r.lumaH = r.lumaV = 1; });
    add(Make("Baseline440", 40, 41), [](Recipe& r) { r.lumaH = 1; });
    add(Make("Baseline411", 67, 23), [](Recipe& r) { r.lumaH = 4, r.lumaV = 1; });
    add(Make("Grey", 45, 29), [](Recipe& r) { r.components = 1, r.lumaH = r.lumaV = 1; });
    // Its plane holds whole MCUs of 2x2 blocks: more than its scan decodes.
    add(Make("GreySampled", 35, 21), [](Recipe& r) { r.components = 1; });
    add(Make("OnePixel", 1, 1), [](Recipe&) {});
    add(Make("OneRow", 300, 1), [](Recipe&) {});
    add(Make("OneColumn", 1, 300), [](Recipe&) {});
    add(Make("Optimised", 130, 90), [](Recipe& r) { r.optimize = true; });
    add(Make("Quality100", 64, 64), [](Recipe& r) { r.quality = 100; });
    add(Make("Quality5", 64, 64), [](Recipe& r) { r.quality = 5; });
    add(Make("RestartRows", 200, 150), [](Recipe& r) { r.restartRows = 1; });
    add(Make("RestartEvery3Mcus", 203, 151), [](Recipe& r) { r.restartMcus = 3; });
    add(Make("RestartGrey", 75, 40),
        [](Recipe& r) { r.components = 1, r.lumaH = r.lumaV = 1, r.restartMcus = 7; });
    // Tall enough for several bands, whose first MCU row starts inside a
    // restart interval (13 MCUs a row, intervals of 3 and 5).
    add(Make("RestartEvery3McusTall", 203, 600), [](Recipe& r) { r.restartMcus = 3; });
    add(Make("RestartGreyTall", 100, 700),
        [](Recipe& r) { r.components = 1, r.lumaH = r.lumaV = 1, r.restartMcus = 5; });
    add(Make("ScanPerComponent", 90, 70), [](Recipe& r) { r.scanPerComponent = true; });
    add(Make("Progressive420", 211, 157), [](Recipe& r) { r.progressive = true; });
    add(Make("Progressive444", 63, 65),
        [](Recipe& r) { r.progressive = true, r.lumaH = r.lumaV = 1; });
    add(Make("Progressive422Optimised", 120, 77),
        [](Recipe& r) { r.progressive = true, r.lumaV = 1, r.optimize = true; });
    add(Make("ProgressiveGrey", 81, 33),
        [](Recipe& r) { r.progressive = true, r.components = 1, r.lumaH = r.lumaV = 1; });
    add(Make("ProgressiveRestart", 170, 130),
        [](Recipe& r) { r.progressive = true, r.restartMcus = 5; });
    add(Make("ProgressiveQuality100", 50, 50),
        [](Recipe& r) { r.progressive = true, r.quality = 100; });
    add(Make("ProgressiveTall", 17, 700), [](Recipe& r) { r.progressive = true; });
    add(Make("BaselineWide", 1500, 40), [](Recipe&) {});
    add(Make("SixteenBitTable", 75, 45), [](Recipe& r) { r.sixteenBitQuant = true; });
    add(Make("SixteenBitTableRestart", 75, 45),
        [](Recipe& r) { r.sixteenBitQuant = true, r.restartMcus = 2; });
    add(Make("SixteenBitTableProgressive", 75, 45),
        [](Recipe& r) { r.sixteenBitQuant = true, r.progressive = true; });
    return recipes;
}

// Files whose coefficients the fast decoder reads (for the lossless
// re-coding) but whose pixels it leaves to libjpeg: CMYK.
std::vector<Recipe> CoefficientRecipes() {
    std::vector<Recipe> recipes;
    auto add = [&](Recipe recipe, auto&& change) {
        recipe.cmyk = true;
        recipe.lumaH = recipe.lumaV = 1;
        change(recipe);
        recipes.push_back(recipe);
    };
    add(Make("Cmyk", 41, 23), [](Recipe&) {});
    add(Make("CmykSampled", 70, 37), [](Recipe& r) { r.lumaH = r.lumaV = 2; });
    add(Make("CmykRestart", 90, 50), [](Recipe& r) { r.restartMcus = 5; });
    add(Make("CmykProgressive", 51, 45), [](Recipe& r) { r.progressive = true; });
    add(Make("CmykSixteenBitTable", 40, 24), [](Recipe& r) { r.sixteenBitQuant = true; });
    return recipes;
}

// Wide limits, so that the content of a file decides the outcome. progressiveOnly is off because
// otherwise baseline files would be declined; tests of a limit tighten one field of this result.
FastDecodeLimits Limits(bool parallel) {
    FastDecodeLimits limits;
    limits.memoryCap = 1ull << 34;
    limits.parallel = parallel;
    limits.progressiveOnly = false;
    return limits;
}

// Our coefficients, or an empty image when the fast path declines.
CoefficientResult OurCoefficients(const Bytes& file, CoefficientImage& image, bool parallel) {
    Layout layout;
    if (!ParseStream(file.data(), file.size(), layout)) return CoefficientResult::Declined;
    return DecodeCoefficients(layout, file.data(), image, parallel, {});
}

// Why the fast path declined a file it should take: on one thread too (the
// file is not one it takes), or only on several (the threads disagree).
std::string WhyCoefficientsDeclined(const Bytes& file, bool parallel) {
    CoefficientImage image;
    if (!parallel || OurCoefficients(file, image, false) != CoefficientResult::Decoded)
        return "declined on one thread too: the fast path does not take this file";
    return "declined on several threads only, decoded on one: the threads raced";
}

void ExpectSameCoefficients(const Bytes& file, bool parallel) {
    const ReferenceCoefficients reference = ReferenceReadCoefficients(file.data(), file.size());
    ASSERT_TRUE(reference.ok);
    ASSERT_EQ(reference.warnings, 0);
    CoefficientImage image;
    ASSERT_EQ(OurCoefficients(file, image, parallel), CoefficientResult::Decoded)
        << WhyCoefficientsDeclined(file, parallel);
    ASSERT_EQ(image.planes.size(), reference.planes.size());
    for (size_t c = 0; c < image.planes.size(); ++c) {
        SCOPED_TRACE("component " + std::to_string(c));
        const auto& theirs = reference.planes[c];
        const CoefficientPlane& ours = image.planes[c];
        ASSERT_EQ(ours.Width(), theirs.width);
        ASSERT_EQ(ours.Height(), theirs.height);
        // Ours are in zigzag order.
        std::vector<int16_t> natural(theirs.coefficients.size());
        const int16_t* first = ours.Block(0, 0);
        for (size_t block = 0; block < natural.size() / 64; ++block)
            for (int k = 0; k < 64; ++k)
                natural[block * 64 + kZigzagToNatural[k]] = first[block * 64 + k];
        const auto mismatch =
            std::mismatch(theirs.coefficients.begin(), theirs.coefficients.end(), natural.begin());
        ASSERT_TRUE(mismatch.first == theirs.coefficients.end())
            << "first difference at block " << (mismatch.first - theirs.coefficients.begin()) / 64
            << ", coefficient " << (mismatch.first - theirs.coefficients.begin()) % 64;
    }
}

void ExpectSamePixels(const Bytes& file, bool parallel) {
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    ASSERT_TRUE(reference.ok);
    Raster raster;
    const FastDecodeResult result =
        DecodeFast(file.data(), file.size(), ExpectedOf(reference), Limits(parallel), raster);
    ASSERT_EQ(result, FastDecodeResult::Decoded) << [&] {
        Raster alone;
        if (parallel && DecodeFast(file.data(), file.size(), ExpectedOf(reference), Limits(false),
                                   alone) == FastDecodeResult::Decoded)
            return std::string("declined on several threads only, decoded on one");
        return "declined on one thread too (memory cap " +
               std::to_string(Limits(parallel).memoryCap) + " bytes)";
    }();
    ASSERT_EQ(raster.width, reference.width);
    ASSERT_EQ(raster.height, reference.height);
    ASSERT_EQ(raster.pixels.size(), reference.pixels.size());
    const auto mismatch =
        std::mismatch(reference.pixels.begin(), reference.pixels.end(), raster.pixels.data());
    ASSERT_TRUE(mismatch.first == reference.pixels.end())
        << "first difference at byte " << mismatch.first - reference.pixels.begin();
}

// The fixture's file checked on one thread and on several.
void ExpectOnAnyThreads(const Bytes& file, void (*expect)(const Bytes&, bool)) {
    ASSERT_FALSE(file.empty());
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "one thread");
        expect(file, parallel);
    }
}

// Each recipe is checked twice, on coefficients and on pixels. If only the pixel test fails, the
// fault lies after entropy decoding.
class PlainFixture : public testing::TestWithParam<Recipe> {};

TEST_P(PlainFixture, CoefficientsAreLibjpegs) {
    const Bytes file = Encode(GetParam());
    if (GetParam().sixteenBitQuant) {
        Layout layout;
        ASSERT_TRUE(ParseStream(file.data(), file.size(), layout));
        ASSERT_GT(layout.quantTables[0].values[1], 255) << "the premise: a 16-bit table";
    }
    ExpectOnAnyThreads(file, ExpectSameCoefficients);
}

TEST_P(PlainFixture, PixelsAreLibjpegs) {
    ExpectOnAnyThreads(Encode(GetParam()), ExpectSamePixels);
}

INSTANTIATE_TEST_SUITE_P(FastDecode, PlainFixture, testing::ValuesIn(PlainRecipes()),
                         [](const auto& param) { return param.param.name; });

class CoefficientFixture : public testing::TestWithParam<Recipe> {};

TEST_P(CoefficientFixture, CoefficientsAreLibjpegs) {
    ExpectOnAnyThreads(Encode(GetParam()), ExpectSameCoefficients);
}

INSTANTIATE_TEST_SUITE_P(FastDecode, CoefficientFixture, testing::ValuesIn(CoefficientRecipes()),
                         [](const auto& param) { return param.param.name; });

// The coefficients of a whole decoder, fast path or not; false where it
// fails.
bool DecoderCoefficients(const Bytes& file, bool fastPath, lossless::CoefficientPicture& picture) {
    DecodeOptions options;
    options.fastPath = fastPath;
    CJpegDecoder decoder(options);
    std::string reason;
    return decoder.Open(file.data(), file.size(), reason) &&
           decoder.ReadCoefficients(picture, reason);
}

// The blocks of each component (those of the MCUs' padding aside).
bool SamePlanes(const lossless::CoefficientPicture& a, const lossless::CoefficientPicture& b) {
    if (a.image.planes.size() != b.image.planes.size() ||
        a.frame.components.size() != a.image.planes.size())
        return false;
    for (size_t c = 0; c < a.image.planes.size(); ++c) {
        const CoefficientPlane& x = a.image.planes[c];
        const CoefficientPlane& y = b.image.planes[c];
        const FrameComponent& component = a.frame.components[c];
        if (x.Width() != y.Width() || x.Height() != y.Height()) return false;
        for (int row = 0; row < component.heightInBlocks; ++row)
            if (!std::equal(x.Block(row, 0), x.Block(row, 0) + 64 * component.widthInBlocks,
                            y.Block(row, 0)))
                return false;
    }
    return true;
}

// The last bytes of the entropy-coded data damaged (cut short, changed, a
// marker put in early): the fast decoder declines, or gives libjpeg's
// coefficients where libjpeg saw no damage; and a whole decoder reads what
// it reads without the fast path.
TEST(FastDecode, ADamagedTailIsDeclinedOrIdentical) {
    std::vector<Recipe> recipes = {Make("Baseline", 72, 40), Make("Restart", 72, 40),
                                   Make("Grey", 61, 27),     Make("Progressive", 72, 40),
                                   CoefficientRecipes()[0],  Make("SixteenBitTable", 72, 40)};
    recipes[1].restartMcus = 3;
    recipes[2].components = 1, recipes[2].lumaH = recipes[2].lumaV = 1;
    recipes[3].progressive = true;
    recipes[5].sixteenBitQuant = true;
    for (const Recipe& recipe : recipes) {
        const Bytes original = Encode(recipe);
        ASSERT_GT(original.size(), 64u);
        int decoded = 0, declined = 0;
        // The EOI marker is the last two bytes; the data ends before it.
        const size_t end = original.size() - 2;
        for (size_t back = 1; back <= 24; ++back) {
            const size_t at = end - back;
            for (int damage = 0; damage < 4; ++damage) {
                SCOPED_TRACE(recipe.name + ", " + std::to_string(back) +
                             " bytes before EOI, damage " + std::to_string(damage));
                Bytes file = original;
                if (damage == 0) file.resize(at);  // cut, no EOI
                if (damage == 1) file.erase(file.begin() + static_cast<long>(at), file.end() - 2);
                if (damage == 2) file[at] ^= 0x24;                      // bits changed
                if (damage == 3) file[at] = 0xFF, file[at + 1] = 0xD9;  // ends early
                const ReferenceCoefficients reference =
                    ReferenceReadCoefficients(file.data(), file.size());
                for (bool parallel : {false, true}) {
                    CoefficientImage image;
                    if (OurCoefficients(file, image, parallel) != CoefficientResult::Decoded) {
                        ++declined;
                        continue;
                    }
                    ++decoded;
                    ASSERT_TRUE(reference.ok);
                    EXPECT_EQ(reference.warnings, 0);
                    ExpectSameCoefficients(file, parallel);
                }
                lossless::CoefficientPicture fast, library;
                const bool fastRead = DecoderCoefficients(file, true, fast);
                ASSERT_EQ(fastRead, DecoderCoefficients(file, false, library));
                if (fastRead) {
                    EXPECT_TRUE(SamePlanes(fast, library));
                }
            }
        }
        std::printf("%s: %d damaged tails decoded by the fast path, %d declined\n",
                    recipe.name.c_str(), decoded, declined);
        EXPECT_GT(declined, 0) << recipe.name;
    }
}

// The bands start as the scans pass their rows: on an arena of one thread,
// of a few and of many, the same pixels, and no wait that never ends (a
// refinement scan waits for the scans it follows, which must be running).
TEST(FastDecode, AnyArenaSizeGivesLibjpegsPixels) {
    // At 4:2:0 this is 20 by 75 MCUs, tall enough for many rows to be in progress at once.
    Recipe recipe = Make("ProgressiveTall", 320, 1200);
    recipe.progressive = true;
    const Bytes file = Encode(recipe);
    ASSERT_FALSE(file.empty());
    for (const int threads : {1, 2, 3, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // Parallel work started inside execute stays in this arena. With size 1 only the calling
        // thread runs it, so any task that blocks on one not yet started would hang.
        tbb::task_arena arena(threads);
        arena.execute([&] { ExpectSamePixels(file, true); });
    }
}

// What the fast path must leave to libjpeg, with why.
std::vector<Recipe> DeclinedRecipes() {
    std::vector<Recipe> recipes;
    Recipe arithmetic = Make("Arithmetic", 64, 48);
    arithmetic.arithmetic = true;
    recipes.push_back(arithmetic);
    Recipe arithmeticProgressive = Make("ArithmeticProgressive", 64, 48);
    arithmeticProgressive.arithmetic = true;
    arithmeticProgressive.progressive = true;
    recipes.push_back(arithmeticProgressive);
    Recipe incomplete = Make("IncompleteProgression", 80, 60);
    incomplete.incompleteProgression = true;
    recipes.push_back(incomplete);
    return recipes;
}

class DeclinedFixture : public testing::TestWithParam<Recipe> {};

TEST_P(DeclinedFixture, IsLeftToLibjpeg) {
    const Bytes file = Encode(GetParam());
    ASSERT_FALSE(file.empty());
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    // Shows that libjpeg accepts the file, so the decline comes from the kind of coding and not
    // from a broken fixture.
    ASSERT_TRUE(reference.ok);
    Raster raster;
    EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), Limits(true), raster),
              FastDecodeResult::Declined);
}

INSTANTIATE_TEST_SUITE_P(FastDecode, DeclinedFixture, testing::ValuesIn(DeclinedRecipes()),
                         [](const auto& param) { return param.param.name; });

// Damage of every kind at many places: the fast path either declines or
// gives exactly libjpeg's pixels, and only when libjpeg saw no damage.
TEST(FastDecode, DamagedFilesAreDeclinedOrIdentical) {
    for (const Recipe& recipe : {Make("Baseline", 120, 80),
                                 [] {
                                     Recipe r = Make("Progressive", 120, 80);
                                     r.progressive = true;
                                     return r;
                                 }(),
                                 [] {
                                     Recipe r = Make("Restart", 120, 80);
                                     r.restartMcus = 2;
                                     return r;
                                 }()}) {
        const Bytes original = Encode(recipe);
        int decoded = 0, declined = 0;
        for (size_t step = 0; step < 40; ++step) {
            const size_t at = original.size() * step / 40;
            for (int damage = 0; damage < 3; ++damage) {
                SCOPED_TRACE(recipe.name + " at " + std::to_string(at) + " damage " +
                             std::to_string(damage));
                Bytes file = original;
                if (damage == 0) file.resize(at);   // cut short
                if (damage == 1) file[at] ^= 0x5A;  // one byte changed
                if (damage == 2) file.insert(file.begin() + static_cast<long>(at), 0x00);
                const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
                if (!reference.ok) continue;
                Raster raster;
                const FastDecodeResult result = DecodeFast(
                    file.data(), file.size(), ExpectedOf(reference), Limits(true), raster);
                if (result == FastDecodeResult::Declined) {
                    ++declined;
                    continue;
                }
                ASSERT_EQ(result, FastDecodeResult::Decoded);
                ++decoded;
                for (int code : reference.warningCodes)
                    EXPECT_EQ(DamageReason(code), nullptr);
                ASSERT_EQ(raster.pixels.size(), reference.pixels.size());
                EXPECT_TRUE(std::equal(reference.pixels.begin(), reference.pixels.end(),
                                       raster.pixels.data()));
            }
        }
        // Both ways were taken: damage libjpeg does not notice (an AC bit)
        // is decoded, damage it warns about is declined.
        std::printf("%s: %d damaged files decoded by the fast path, %d declined\n",
                    recipe.name.c_str(), decoded, declined);
        EXPECT_GT(decoded, 0) << recipe.name;
        EXPECT_GT(declined, 0) << recipe.name;
    }
}

// Entropy-coded bits, most significant first, stuffed as in a scan.
class ScanBits {
public:
    void Put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<unsigned char>(m_byte << 1 | ((bits >> i) & 1));
            if (++m_used == 8) Flush();
        }
    }
    // Padded with one bits, as an encoder ends a scan.
    Bytes Finish() {
        while (m_used != 0)
            Put(1, 1);
        return m_bytes;
    }

private:
    void Flush() {
        m_bytes.push_back(m_byte);
        if (m_byte == 0xFF) m_bytes.push_back(0x00);
        m_byte = 0;
        m_used = 0;
    }
    Bytes m_bytes;
    unsigned char m_byte = 0;
    int m_used = 0;
};

// A 16 x 16 greyscale progressive file made by hand: a DC scan of zero
// differences, then one AC scan of coefficients 1 to 63 whose first block
// holds four codes of a run of 15 zeros and a value: the fourth lands at
// position 64, past the band's end. libjpeg reads it without a warning (it
// stores such a value at position 63); every other block is an end of band.
Bytes AcRunPastTheBand() {
    Bytes file = {0xFF, 0xD8};
    Bytes quant = {0x00};
    quant.insert(quant.end(), 64, 16);
    const Bytes frame = {8, 0, 16, 0, 16, 1, 1, 0x11, 0};
    // DC: one code of one bit, for a difference of size 0. AC: "0" for a run
    // of 15 and a 4-bit value, "10" for the end of band.
    Bytes dc = {0x00, 1};
    dc.insert(dc.end(), 15, 0);
    dc.push_back(0x00);
    Bytes ac = {0x10, 1, 1};
    ac.insert(ac.end(), 14, 0);
    ac.insert(ac.end(), {0xF4, 0x00});
    for (const Bytes& segment :
         {Segment(0xDB, quant), Segment(0xC2, frame), Segment(0xC4, dc), Segment(0xC4, ac)})
        file.insert(file.end(), segment.begin(), segment.end());
    ScanBits dcBits;
    for (int block = 0; block < 4; ++block)
        dcBits.Put(0, 1);
    ScanBits acBits;
    for (int code = 0; code < 4; ++code) {
        acBits.Put(0, 1);
        acBits.Put(0xF, 4);
    }
    for (int block = 1; block < 4; ++block)
        acBits.Put(0b10, 2);
    for (const auto& [header, bits] :
         {std::pair{Bytes{1, 1, 0x00, 0, 0, 0x00}, dcBits.Finish()},
          std::pair{Bytes{1, 1, 0x00, 1, 63, 0x00}, acBits.Finish()}}) {
        const Bytes sos = Segment(0xDA, header);
        file.insert(file.end(), sos.begin(), sos.end());
        file.insert(file.end(), bits.begin(), bits.end());
    }
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

// A value that a run puts past the end of its band: the fast path declines
// the file or gives exactly libjpeg's coefficients and pixels.
TEST(FastDecode, AnAcRunPastTheBandIsDeclinedOrIdentical) {
    const Bytes file = AcRunPastTheBand();
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    ASSERT_TRUE(reference.ok);
    ASSERT_EQ(reference.warnings, 0);
    const ReferenceCoefficients coefficients = ReferenceReadCoefficients(file.data(), file.size());
    ASSERT_TRUE(coefficients.ok);
    ASSERT_EQ(coefficients.planes.size(), 1u);
    ASSERT_EQ(coefficients.planes[0].coefficients[63], 15 * 1) << "the premise: libjpeg's place";
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "one thread");
        CoefficientImage image;
        const CoefficientResult decoded = OurCoefficients(file, image, parallel);
        if (decoded != CoefficientResult::Declined) {
            SCOPED_TRACE("the coefficients were decoded");
            ExpectSameCoefficients(file, parallel);
        }
        Raster raster;
        const FastDecodeResult result =
            DecodeFast(file.data(), file.size(), ExpectedOf(reference), Limits(parallel), raster);
        if (result == FastDecodeResult::Declined) continue;
        SCOPED_TRACE("the pixels were decoded");
        ExpectSamePixels(file, parallel);
    }
}

// Many scans that follow none, between a scan and the refinement that
// follows it, all with restart intervals: each scan starts once, when the
// scans it follows have ended, however the threads interleave. Repeated,
// since a scan started twice shows only when its predecessor ends first.
TEST(FastDecode, EachScanStartsOnceAfterThoseItFollows) {
    Recipe recipe = Make("ManyIndependentScans", 16, 16);
    recipe.progressive = true;
    recipe.restartMcus = 1;
    recipe.scans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    recipe.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 1, 63, 0, 1});
    for (int c = 1; c <= 2; ++c)
        for (int k = 1; k <= 63; ++k)
            recipe.scans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, 0, 0});
    recipe.scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 1, 63, 1, 0});
    const Bytes file = Encode(recipe);
    ASSERT_FALSE(file.empty());
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectSameCoefficients(file, true);
        if (HasFatalFailure()) return;
    }
}

// A quantisation table named outside the four a file may hold, by DQT or by
// a frame component: libjpeg refuses the file, and so does the fast path's
// parser, before any table is looked up.
TEST(FastDecode, AQuantTableIndexOutOfRangeIsLeftToLibjpeg) {
    Recipe recipe = Make("Progressive", 32, 16);
    recipe.progressive = true;
    const Bytes original = Encode(recipe);
    const auto segmentAt = [&](unsigned char code) {
        for (size_t at = 2; at + 4 <= original.size();) {
            if (original[at] != 0xFF) break;
            if (original[at + 1] == code) return at;
            at += 2 + (original[at + 2] << 8 | original[at + 3]);
        }
        ADD_FAILURE() << "no marker " << int(code);
        return size_t{0};
    };
    struct Case {
        std::string name;
        size_t at;  // the byte holding the table number
        unsigned char value;
    };
    const size_t dqt = segmentAt(0xDB) + 4, sof = segmentAt(0xC2) + 4;
    std::vector<Case> cases;
    for (const unsigned char value : {4, 15})
        cases.push_back({"DQT table " + std::to_string(value), dqt, value});
    for (const unsigned char value : {4, 255})
        cases.push_back({"frame component table " + std::to_string(value), sof + 6 + 2, value});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = original;
        file[c.at] = c.value;
        const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
        EXPECT_FALSE(reference.ok);
        Layout layout;
        EXPECT_FALSE(ParseStream(file.data(), file.size(), layout));
        ExpectedPicture expected;
        expected.width = 32;
        expected.height = 16;
        expected.components = 3;
        expected.progressive = true;
        expected.colorSpace = ColorSpace::Rgb;
        Raster raster;
        EXPECT_EQ(DecodeFast(file.data(), file.size(), expected, Limits(true), raster),
                  FastDecodeResult::Declined);
    }
}

// The first scan of one encoding and the other scans of another, with a DRI
// segment between: restart intervals in some scans only.
Bytes FirstScanOfThenRestOf(const Bytes& first, const Bytes& rest, int restartInterval) {
    Layout a, b;
    EXPECT_TRUE(ParseStream(first.data(), first.size(), a));
    EXPECT_TRUE(ParseStream(rest.data(), rest.size(), b));
    Bytes file(first.begin(), first.begin() + static_cast<long>(a.scans[0].dataEnd));
    // The segment is the marker, a length of 4 that includes itself, and the interval in
    // big-endian order: 4 becomes 00 04, and 0 switches restarts off. It is needed because libjpeg
    // writes DRI only when the interval changes, so the part taken from rest has none of its own.
    file.insert(file.end(),
                {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(restartInterval >> 8),
                 static_cast<unsigned char>(restartInterval & 0xFF)});
    file.insert(file.end(), rest.begin() + static_cast<long>(b.scans[0].dataEnd), rest.end());
    return file;
}

TEST(FastDecode, ScansWithAndWithoutRestartIntervalsMixed) {
    Recipe plain = Make("Progressive", 200, 120);
    plain.progressive = true;
    // Copied from plain so that the two encodings differ in nothing but their restart intervals.
    Recipe restarts = plain;
    restarts.restartMcus = 4;
    const Bytes withoutRestarts = Encode(plain);
    const Bytes withRestarts = Encode(restarts);
    // Covers both directions: restarts in the first scan only, then in all scans but the first.
    for (const Bytes& file : {FirstScanOfThenRestOf(withRestarts, withoutRestarts, 0),
                              FirstScanOfThenRestOf(withoutRestarts, withRestarts, 4)}) {
        for (bool parallel : {false, true}) {
            SCOPED_TRACE(parallel ? "parallel" : "one thread");
            ExpectSameCoefficients(file, parallel);
            ExpectSamePixels(file, parallel);
        }
    }
}

// Found by the fuzz target: a progressive file whose last DC scan names
// its components out of the frame's order, which libjpeg refuses while the
// data still decodes. The fast path must not take it.
TEST(FastDecode, ScanComponentsOutOfOrderAreLeftToLibjpeg) {
    const Bytes file =
        ReadBytes(std::string(KORVANE_SOURCE_DIR) + "/tests/data/scan-components-out-of-order.jpg");
    ASSERT_FALSE(file.empty());
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    // ExpectedOf needs the size and components from the header, so the header must have been read
    // even though the decode as a whole fails.
    ASSERT_TRUE(reference.headerOk);
    EXPECT_FALSE(reference.ok);
    Raster raster;
    EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), Limits(true), raster),
              FastDecodeResult::Declined);
}

TEST(FastDecode, TheDecoderLeavesBaselineFilesToLibjpeg) {
    Recipe restarts = Make("BaselineRestart", 64, 48);
    restarts.restartRows = 1;
    for (const Recipe& recipe : {Make("Baseline", 64, 48), restarts}) {
        SCOPED_TRACE(recipe.name);
        const Bytes file = Encode(recipe);
        const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
        FastDecodeLimits limits = Limits(true);
        // The only change from the limits under which PlainFixture decodes such baseline files, so
        // this flag alone causes the decline.
        limits.progressiveOnly = true;
        Raster raster;
        EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), limits, raster),
                  FastDecodeResult::Declined);
    }
}

TEST(FastDecode, MoreScansThanTheLimitAreLeftToLibjpeg) {
    Recipe recipe = Make("Progressive", 64, 48);
    recipe.progressive = true;
    const Bytes file = Encode(recipe);
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    FastDecodeLimits limits = Limits(true);
    limits.maxScans = 9;  // the simple progression has 10
    Raster raster;
    EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), limits, raster),
              FastDecodeResult::Declined);
    // The limit is inclusive: the same ten-scan file passes at 10, which shows that the decline
    // above came from the count.
    limits.maxScans = 10;
    EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), limits, raster),
              FastDecodeResult::Decoded);
}

TEST(FastDecode, AStopRequestEndsTheDecode) {
    Recipe recipe = Make("Progressive", 640, 480);
    recipe.progressive = true;
    const Bytes file = Encode(recipe);
    const ReferencePixels reference = ReferenceDecode(file.data(), file.size());
    FastDecodeLimits limits = Limits(true);
    // Asks to stop at the first poll, so the decode cannot finish whichever thread polls first.
    limits.stop = [] { return true; };
    Raster raster;
    EXPECT_EQ(DecodeFast(file.data(), file.size(), ExpectedOf(reference), limits, raster),
              FastDecodeResult::Stopped);
    // A stopped decode leaves no partial picture behind.
    EXPECT_TRUE(raster.pixels.empty());
}

// Every photograph of the tree: the same coefficients and the same pixels.
TEST(FastDecode, RealPhotographsAreLibjpegs) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    // An unset or empty variable skips the test, so it can run on machines without the
    // photographs.
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        const std::string path = entry.path().string();
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        // The extension was lowered above, so .JPG counts too; a directory with such a name is
        // passed over.
        if (!entry.is_regular_file() || (extension != ".jpg" && extension != ".jpeg")) continue;
        SCOPED_TRACE(path);
        const Bytes file = ReadBytes(path);
        // Both checks demand a full decode, so a photograph that the fast path declines, or on
        // which libjpeg warns, fails the test.
        ExpectSameCoefficients(file, true);
        ExpectSamePixels(file, true);
        ++checked;
    }
    // A tree without any JPEG fails instead of passing with nothing checked.
    EXPECT_GT(checked, 0);
}

}  // namespace
