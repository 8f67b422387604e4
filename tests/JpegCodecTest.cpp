#include "imaging/JpegCodec.h"

#include "tests/support/JpegFixtures.h"
#include "tests/support/PixelBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

using namespace korvane;

namespace {

struct OwnedRaster {
    Raster raster;
    explicit OwnedRaster(Raster r) : raster(std::move(r)) {}
    Bytes Pixels() const {
        // The cast comes first so that the whole product is computed in size_t. The size has no
        // allowance for row padding: 37 x 23 with 3 components must be exactly 2553 bytes.
        const size_t size = static_cast<size_t>(raster.width) * raster.height * raster.components;
        EXPECT_EQ(raster.pixels.size(), size);
        return Bytes(raster.pixels.data(), raster.pixels.data() + size);
    }
};

// The library's colour-space code as the codec names it.
ColorSpace Ours(J_COLOR_SPACE space) {
    // YCbCr and YCCK have no case here because the decoded samples are expected as RGB and CMYK.
    // JCS_UNKNOWN, used for two and five components, takes the default.
    switch (space) {
        case JCS_GRAYSCALE:
            return ColorSpace::Grayscale;
        case JCS_RGB:
            return ColorSpace::Rgb;
        case JCS_CMYK:
            return ColorSpace::Cmyk;
        default:
            return ColorSpace::Unknown;
    }
}

// A raster holding a copy of the samples.
Raster MakeRaster(const Bytes& pixels, int width, int height, int components, ColorSpace space) {
    Raster raster;
    raster.pixels = CopyToBlock(pixels.data(), pixels.size());
    raster.width = width;
    raster.height = height;
    raster.components = components;
    raster.colorSpace = space;
    return raster;
}

// The recipe says how the file is made; components and colorSpace say what must come out of the
// decoder. They can differ: the Ycck case stores JCS_YCCK but expects JCS_CMYK.
struct DecodeCase {
    const char* name;
    JpegRecipe recipe;
    int components;
    J_COLOR_SPACE colorSpace;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

JpegRecipe Recipe(int components, J_COLOR_SPACE inSpace, J_COLOR_SPACE fileSpace = JCS_UNKNOWN) {
    JpegRecipe recipe;
    // 37 is 4 * 8 + 5 and 23 is 2 * 8 + 7, so the last block column and the last block row are
    // both partly filled. Padding that leaked into the raster would change its size or samples.
    recipe.width = 37;  // not a multiple of the block size
    recipe.height = 23;
    recipe.components = components;
    recipe.inSpace = inSpace;
    recipe.fileSpace = fileSpace;
    // A JPEG scan can hold at most four components, so a five-component file has to spread them
    // over several scans.
    recipe.oneScanPerComponent = components > 4;
    return recipe;
}

JpegRecipe Progressive() {
    JpegRecipe recipe = Recipe(3, JCS_RGB);
    recipe.progressive = true;
    return recipe;
}

class DecodeKinds : public testing::TestWithParam<DecodeCase> {};

// The same bytes go to the codec, through a file, and to DecodeJpeg, in memory. Comparing the two
// decodings, not the original pattern, allows an exact match although JPEG is lossy.
TEST_P(DecodeKinds, GivesTheFileComponentsInTheLibraryDefaultSpace) {
    const DecodeCase& c = GetParam();
    TempDir dir;
    const Bytes file = MakeJpeg(c.recipe);
    WriteBytes(dir / "in.jpg", file);

    OwnedRaster decoded(CJpegCodec().DecodeFile(dir / "in.jpg"));
    const DecodedJpeg oracle = DecodeJpeg(file);
    // Only a refusal by the library with more than four components takes this way out. If the
    // oracle fails on any other kind, the assertion below stops the test, so a bad fixture can't
    // pass unnoticed.
    if (!oracle.ok && c.components > 4) {
        // libjpeg-turbo 2.1 finds only the first four components of a frame
        // in a scan header, so it refuses such files; the codec must then
        // fail cleanly like the library.
        EXPECT_TRUE(decoded.raster.pixels.empty());
        return;
    }
    ASSERT_TRUE(oracle.ok);
    ASSERT_FALSE(decoded.raster.pixels.empty());
    EXPECT_EQ(decoded.raster.width, c.recipe.width);
    EXPECT_EQ(decoded.raster.height, c.recipe.height);
    EXPECT_EQ(decoded.raster.components, c.components);
    EXPECT_EQ(decoded.raster.colorSpace, Ours(c.colorSpace));

    // The samples are exactly what libjpeg gives at its defaults.
    EXPECT_EQ(decoded.Pixels(), oracle.pixels);
}

// The last argument turns each case's name into the test name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DecodeKinds,
    testing::Values(DecodeCase{"Grayscale", Recipe(1, JCS_GRAYSCALE), 1, JCS_GRAYSCALE},
                    DecodeCase{"YCbCr", Recipe(3, JCS_RGB), 3, JCS_RGB},
                    DecodeCase{"RgbMarked", Recipe(3, JCS_RGB, JCS_RGB), 3, JCS_RGB},
                    DecodeCase{"Cmyk", Recipe(4, JCS_CMYK), 4, JCS_CMYK},
                    DecodeCase{"Ycck", Recipe(4, JCS_CMYK, JCS_YCCK), 4, JCS_CMYK},
                    DecodeCase{"TwoComponents", Recipe(2, JCS_UNKNOWN), 2, JCS_UNKNOWN},
                    DecodeCase{"FiveComponents", Recipe(5, JCS_UNKNOWN), 5, JCS_UNKNOWN},
                    DecodeCase{"Progressive", Progressive(), 3, JCS_RGB}),
    [](const auto& param) { return std::string(param.param.name); });

// The inputs fail at different depths: no JPEG signature, no bytes, a signature with nothing after
// it, valid tables without a picture, and a path that was never written. All must end in empty
// pixels.
TEST(JpegCodecDecode, FailsOnFilesThatAreNoJpeg) {
    TempDir dir;
    WriteText(dir / "text.jpg", "This is a note, not a picture.\n");
    WriteBytes(dir / "empty.jpg", {});
    WriteBytes(dir / "soi-only.jpg", {0xFF, 0xD8});
    // A tables-only stream: SOI, a quantisation table, EOI.
    Bytes tablesOnly(2 + 5 + 64 + 2, 1);
    // FF D8 is SOI and FF DB opens the table segment. Its length 0x0043 is 67: two length bytes,
    // one byte for precision and table number, and 64 entries. With SOI, the marker and EOI that
    // makes the 73 bytes allocated above. The entries keep the fill value 1, since a zero
    // quantiser isn't allowed.
    const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    std::copy(std::begin(head), std::end(head), tablesOnly.begin());
    tablesOnly[tablesOnly.size() - 2] = 0xFF;
    tablesOnly[tablesOnly.size() - 1] = 0xD9;
    WriteBytes(dir / "tables.jpg", tablesOnly);

    const CJpegCodec codec;
    for (const char* name :
         {"text.jpg", "empty.jpg", "soi-only.jpg", "tables.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(codec.DecodeFile(dir / name).pixels.empty());
    }
}

// libjpeg treats an early end of data as a warning and fills in the rest, so a damaged photo still
// gives a picture. Only the size is checked, because the samples past the cut are made up.
TEST(JpegCodecDecode, FileCutInItsImageDataDecodesToFullSize) {
    TempDir dir;
    JpegRecipe recipe;
    recipe.width = 160;
    recipe.height = 120;
    const Bytes whole = MakeJpeg(recipe);
    WriteBytes(dir / "cut.jpg", Bytes(whole.begin(), whole.begin() + whole.size() / 2));

    OwnedRaster decoded(CJpegCodec().DecodeFile(dir / "cut.jpg"));
    ASSERT_FALSE(decoded.raster.pixels.empty());
    EXPECT_EQ(decoded.raster.width, 160);
    EXPECT_EQ(decoded.raster.height, 120);
}

// Zigzag position k holds the coefficient at natural position kZigzag[k].
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The library's standard tables scaled for a quality, in file (zigzag) order.
std::vector<std::vector<int>> StandardTables(int quality) {
    // Nothing is compressed here, so no destination is needed; the defaults and the quality call
    // already fill the tables.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // The input space must be set before jpeg_set_defaults, which chooses the file's colour space
    // from it.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // TRUE limits entries to 1-255, as baseline files need. Quality 75 scales the tables to 50
    // percent, so a base entry of 16 becomes 8.
    jpeg_set_quality(&cinfo, quality, TRUE);
    std::vector<std::vector<int>> tables(2);
    // The library keeps its tables in natural order while the file stores them in zigzag order.
    // Position k = 2, for example, reads quantval[8]. Table 0 is for luminance and table 1 for
    // chrominance.
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k)
            tables[t].push_back(cinfo.quant_tbl_ptrs[t]->quantval[kZigzag[k]]);
    jpeg_destroy_compress(&cinfo);
    return tables;
}

// The sampling lists have one factor per component in file order; {2, 1, 1} both ways means colour
// at half width and half height. The last two flags say which application markers must be present.
struct EncodeCase {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    std::vector<int> hSampling, vSampling;
    bool jfif, adobe;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeKinds : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeKinds, WritesOneBaselineScanWithOptimisedTables) {
    const EncodeCase& c = GetParam();
    TempDir dir;
    // 41 x 29 fills neither whole 8-pixel blocks nor the 16-pixel units of halved colour, so the
    // encoder has to pad both edges.
    const Bytes pixels = MakePattern(41, 29, c.components, 7);
    const Raster raster = MakeRaster(pixels, 41, 29, c.components, Ours(c.space));
    ASSERT_TRUE(CJpegCodec().EncodeFile(dir / "out.jpg", raster, 75));

    const Bytes file = ReadBytes(dir / "out.jpg");
    const JpegStructure s = ParseJpegStructure(file);
    ASSERT_TRUE(s.valid);
    // 0xC0 is the baseline frame marker; a progressive file would have 0xC2.
    EXPECT_EQ(s.sofMarker, 0xC0);
    EXPECT_EQ(s.scans, 1);
    EXPECT_EQ(s.components, c.components);
    EXPECT_EQ(s.hSampling, c.hSampling);
    EXPECT_EQ(s.vSampling, c.vSampling);
    EXPECT_FALSE(s.standardHuffman);
    EXPECT_FALSE(s.hasRestart);
    EXPECT_EQ(s.hasJfif, c.jfif);
    EXPECT_EQ(s.hasAdobe, c.adobe);
    EXPECT_EQ(s.app1Count, 0);
    const auto standard = StandardTables(75);
    ASSERT_GE(s.quantTables.size(), 1u);
    EXPECT_EQ(s.quantTables[0], standard[0]);
    // A file whose components all share one table has no second one to compare.
    if (s.quantTables.size() > 1) {
        EXPECT_EQ(s.quantTables[1], standard[1]);
    }

    const DecodedJpeg back = DecodeJpeg(file);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width, 41);
    EXPECT_EQ(back.height, 29);
    EXPECT_EQ(back.components, c.components);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EncodeKinds,
    testing::Values(EncodeCase{"Grayscale", 1, JCS_GRAYSCALE, {1}, {1}, true, false},
                    EncodeCase{"Rgb", 3, JCS_RGB, {2, 1, 1}, {2, 1, 1}, true, false},
                    EncodeCase{"Cmyk", 4, JCS_CMYK, {1, 1, 1, 1}, {1, 1, 1, 1}, false, true},
                    EncodeCase{"TwoComponents", 2, JCS_UNKNOWN, {1, 1}, {1, 1}, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

// At quality 100 the scale is 0 percent, so every entry rounds to 0 and is raised to 1. At quality
// 1 it is 5000 percent: even a base entry of 10 becomes 500 and is cut to 255.
TEST(JpegCodecEncode, QualityExtremesGiveAllOnesAndAll255) {
    TempDir dir;
    const Bytes pixels = MakePattern(16, 16, 3, 3);
    const Raster raster = MakeRaster(pixels, 16, 16, 3, Ours(JCS_RGB));
    for (const auto& [quality, entry] : {std::pair{100, 1}, std::pair{1, 255}}) {
        SCOPED_TRACE(quality);
        ASSERT_TRUE(CJpegCodec().EncodeFile(dir / "q.jpg", raster, quality));
        const JpegStructure s = ParseJpegStructure(ReadBytes(dir / "q.jpg"));
        ASSERT_EQ(s.quantTables.size(), 2u);
        for (const auto& table : s.quantTables)
            EXPECT_TRUE(std::all_of(table.begin(), table.end(), [&](int v) { return v == entry; }));
    }
}

TEST(JpegCodecEncode, FailsWithoutLeavingAFileWhereItCannotCreateOne) {
    TempDir dir;
    const Bytes pixels = MakePattern(8, 8, 3, 1);
    const Raster raster = MakeRaster(pixels, 8, 8, 3, Ours(JCS_RGB));
    EXPECT_FALSE(CJpegCodec().EncodeFile(dir / "no/such/folder/out.jpg", raster, 80));
    // Looks at the topmost missing folder, so creating just part of the path would fail the test
    // too.
    EXPECT_FALSE(FileExists(dir / "no"));
}

TEST(JpegCodecEncode, FiveComponentsCannotBeWritten) {
    TempDir dir;
    const Bytes pixels = MakePattern(8, 8, 5, 1);
    const Raster raster = MakeRaster(pixels, 8, 8, 5, Ours(JCS_UNKNOWN));
    EXPECT_FALSE(CJpegCodec().EncodeFile(dir / "five.jpg", raster, 80));
}

// /dev/full can be opened, but writes to it fail for lack of space. Output may sit in a buffer
// until it is flushed, so success can't be reported before that has worked.
TEST(JpegCodecEncode, AFullDiskIsAFailure) {
    const Bytes pixels = MakePattern(64, 64, 3, 1);
    const Raster raster = MakeRaster(pixels, 64, 64, 3, Ours(JCS_RGB));
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(CJpegCodec().EncodeFile("/dev/full", raster, 80));
}

TEST(JpegCodecRoundTrip, DecodingTheEncodedFileKeepsItsGeometry) {
    TempDir dir;
    for (int components : {1, 3, 4}) {
        SCOPED_TRACE(components);
        JpegRecipe recipe = Recipe(components, components == 1   ? JCS_GRAYSCALE
                                               : components == 3 ? JCS_RGB
                                                                 : JCS_CMYK);
        WriteJpeg(dir / "in.jpg", recipe);
        const CJpegCodec codec;
        OwnedRaster decoded(codec.DecodeFile(dir / "in.jpg"));
        ASSERT_FALSE(decoded.raster.pixels.empty());
        // The decoded raster goes straight back in, so whatever layout and colour space DecodeFile
        // gives must be accepted by EncodeFile.
        ASSERT_TRUE(codec.EncodeFile(dir / "out.jpg", decoded.raster, 80));
        OwnedRaster again(codec.DecodeFile(dir / "out.jpg"));
        ASSERT_FALSE(again.raster.pixels.empty());
        EXPECT_EQ(again.raster.width, recipe.width);
        EXPECT_EQ(again.raster.height, recipe.height);
        EXPECT_EQ(again.raster.components, components);
        EXPECT_EQ(again.raster.colorSpace, decoded.raster.colorSpace);
    }
}

}  // namespace
