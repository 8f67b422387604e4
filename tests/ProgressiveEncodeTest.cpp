// The progressive writer: the banded encoder against libjpeg's own
// jpeg_write_coefficients with the chosen script, byte for byte, on every
// sampling, colour space and edge of the MCU grid, on one thread and
// several; the result decodes to the source's pixels; the script is the
// same on any number of threads and never larger than libjpeg's own.

#include "imaging/progressive/BandedWriter.h"
#include "imaging/progressive/CompressorSetup.h"
#include "imaging/progressive/PartCounter.h"
#include "imaging/progressive/ProgressiveEncode.h"
#include "imaging/progressive/ReferenceWriter.h"
#include "imaging/progressive/ScriptSearch.h"

#include "tests/support/CoefficientPictureReader.h"
#include "tests/support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace korvane;
using namespace korvane::progressive;

namespace {

struct Fixture {
    const char* name;
    int width, height;
    J_COLOR_SPACE fileSpace;
    int h0, v0;  // the first component's sampling; the others 1x1
    bool wideQuantTable = false;
    int quality = 90;
};

// Every sampling, grey, CMYK and YCCK; sizes that are not whole MCUs (dummy
// blocks at the right, the bottom, the corner); one MCU; a 16-bit table.
const Fixture kFixtures[] = {
    {"420", 250, 130, JCS_YCbCr, 2, 2},
    {"422", 97, 61, JCS_YCbCr, 2, 1},
    {"440", 61, 97, JCS_YCbCr, 1, 2},
    {"444", 100, 75, JCS_YCbCr, 1, 1},
    {"grey", 123, 77, JCS_GRAYSCALE, 1, 1},
    {"grey22", 45, 33, JCS_GRAYSCALE, 2, 2},
    {"cmyk", 70, 50, JCS_CMYK, 1, 1},
    {"ycck", 66, 41, JCS_YCCK, 2, 2},
    {"rgb", 40, 40, JCS_RGB, 1, 1},
    {"oneMcu", 7, 9, JCS_YCbCr, 2, 2},
    {"wide420", 1033, 67, JCS_YCbCr, 2, 2},
    {"tall422", 31, 700, JCS_YCbCr, 2, 1},
    {"wideQuant", 90, 70, JCS_YCbCr, 2, 2, true, 100},
    {"q30", 300, 200, JCS_YCbCr, 2, 2, false, 30},
};

// A photograph-like picture with some noise, written by libjpeg at the
// fixture's sampling and colour space.
Bytes MakeFixture(const Fixture& fixture) {
    const bool grey = fixture.fileSpace == JCS_GRAYSCALE;
    const bool four = fixture.fileSpace == JCS_CMYK || fixture.fileSpace == JCS_YCCK;
    JpegRecipe recipe;
    recipe.width = fixture.width;
    recipe.height = fixture.height;
    recipe.components = grey ? 1 : four ? 4 : 3;
    recipe.inSpace = grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
    recipe.fileSpace = fixture.fileSpace;
    recipe.quality = fixture.quality;
    recipe.hSampling = fixture.h0;
    recipe.vSampling = fixture.v0;
    recipe.wideQuantTable = fixture.wideQuantTable;
    Bytes pixels = MakePattern(fixture.width, fixture.height, recipe.components, 7);
    std::mt19937 random(11);
    for (unsigned char& value : pixels)
        value = static_cast<unsigned char>(std::clamp(value + int(random() % 17) - 8, 0, 255));
    return MakeJpeg(recipe, pixels);
}

lossless::CoefficientPicture PictureOf(const Bytes& file) {
    lossless::CoefficientPicture picture;
    EXPECT_TRUE(ReadCoefficientPicture(file.data(), file.size(), picture));
    return picture;
}

std::vector<uint8_t> Encode(const lossless::CoefficientPicture& picture, bool parallel,
                            bool fastPath = true) {
    std::vector<uint8_t> out;
    std::string reason;
    ProgressiveOptions options;
    options.parallel = parallel;
    options.fastPath = fastPath;
    EXPECT_TRUE(EncodeProgressive(picture, options, out, reason)) << reason;
    return out;
}

void ExpectSameBytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin());
    EXPECT_TRUE(differ.first == actual.end())
        << "first difference at byte " << (differ.first - actual.begin());
}

// The banded encoder itself (never its fallback) on the chosen script.
std::vector<uint8_t> WriteBandedOnly(const lossless::CoefficientPicture& picture, bool parallel) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    ConfigureCompressor(cinfo, picture);
    const auto tables = HuffmanTableOfComponent(cinfo);
    CoefficientMasks masks;
    ScanScript script;
    std::vector<Tally> tallies;
    std::vector<uint8_t> out;
    EXPECT_TRUE(masks.Build(picture, parallel));
    EXPECT_TRUE(ChooseScript(picture, masks, tables, parallel, script, tallies));
    EXPECT_TRUE(WriteBanded(picture, masks, script, tallies, cinfo, tables, parallel, out));
    jpeg_destroy_compress(&cinfo);
    return out;
}

// The banded encoder serial, and parallel on arenas of several sizes, all
// equal to libjpeg's bytes for the same choice; and so the entry point.
void ExpectLibjpegsBytes(const lossless::CoefficientPicture& picture) {
    const std::vector<uint8_t> reference = Encode(picture, false, false);
    {
        SCOPED_TRACE("serial");
        ExpectSameBytes(WriteBandedOnly(picture, false), reference);
        ExpectSameBytes(Encode(picture, false), reference);
    }
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        tbb::task_arena arena(threads);
        std::vector<uint8_t> encoded;
        arena.execute([&] { encoded = WriteBandedOnly(picture, true); });
        ExpectSameBytes(encoded, reference);
    }
}

class ProgressiveFixture : public testing::TestWithParam<Fixture> {};

TEST_P(ProgressiveFixture, IsLibjpegsBytesAndTheSourcesPixels) {
    const Bytes source = MakeFixture(GetParam());
    const lossless::CoefficientPicture picture = PictureOf(source);
    ExpectLibjpegsBytes(picture);

    const std::vector<uint8_t> result = Encode(picture, true);
    const JpegStructure structure = ParseJpegStructure(Bytes(result.begin(), result.end()));
    EXPECT_EQ(structure.sofMarker, 0xC2);
    if (GetParam().wideQuantTable) {
        ASSERT_FALSE(structure.quantTables.empty());
        EXPECT_GT(
            *std::max_element(structure.quantTables[0].begin(), structure.quantTables[0].end()),
            255);
    }
    const DecodedJpeg expected = DecodeJpeg(source);
    const DecodedJpeg decoded = DecodeJpeg(Bytes(result.begin(), result.end()));
    ASSERT_TRUE(expected.ok && decoded.ok);
    EXPECT_TRUE(decoded.pixels == expected.pixels);

    // The same script on one thread and eight.
    CoefficientMasks masks;
    ASSERT_TRUE(masks.Build(picture, false));
    const std::array<int, fastdecode::kMaxComponents> tables{};
    std::array<ScanScript, 2> scripts;
    for (size_t i = 0; i < scripts.size(); ++i) {
        tbb::task_arena arena(i == 0 ? 1 : 8);
        std::vector<Tally> tallies;
        arena.execute(
            [&] { ASSERT_TRUE(ChooseScript(picture, masks, tables, true, scripts[i], tallies)); });
    }
    EXPECT_TRUE(scripts[0] == scripts[1]);
    EXPECT_FALSE(scripts[0].empty());

    // The choice is never larger than libjpeg's own script.
    std::vector<uint8_t> simple;
    std::string reason;
    ASSERT_TRUE(WriteWithLibjpeg(picture, DefaultScript(picture), simple, reason)) << reason;
    EXPECT_LE(result.size(), simple.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProgressiveFixture, testing::ValuesIn(kFixtures),
                         [](const auto& fixture) { return std::string(fixture.param.name); });

// A grey picture made of coefficients directly: fill(row, column, block).
template <typename Fill>
lossless::CoefficientPicture MakeGreyPicture(int width, int height, Fill&& fill) {
    lossless::CoefficientPicture picture;
    picture.colorSpace = lossless::CodedColorSpace::Grayscale;
    picture.frame = fastdecode::GreyFrame(width, height, 1);
    const fastdecode::Frame& frame = picture.frame;
    picture.quantTables[0].values.fill(2);
    picture.quantTables[0].defined = true;
    picture.image.planes.resize(1);
    EXPECT_TRUE(picture.image.planes[0].Allocate(frame.mcusWide, frame.mcusHigh));
    for (int row = 0; row < frame.mcusHigh; ++row)
        for (int column = 0; column < frame.mcusWide; ++column)
            fill(row, column, picture.image.planes[0].Block(row, column));
    return picture;
}

// The search's one-walk count of every part of a component's AC band equals
// the scan coder's count of each part's scan alone: symbols, extra bits,
// runs, and which parts a coefficient makes uncodable.
void ExpectPartsCountedExactly(const lossless::CoefficientPicture& picture) {
    CoefficientMasks masks;
    ASSERT_TRUE(masks.Build(picture, false));
    const std::vector<int> splits = {1, 2, 5, 9, 17, 40, 62};
    const std::vector<AcPart> parts = PartsOf(splits);
    const std::array<int, fastdecode::kMaxComponents> tables{};
    for (int c = 0; c < static_cast<int>(picture.frame.components.size()); ++c)
        for (int al = 0; al <= kDeepestPointTransform; ++al)
            for (const bool refinement : {false, true}) {
                if (refinement && al == kDeepestPointTransform) continue;
                std::vector<Tally> tallies;
                std::vector<bool> codable;
                CountParts(picture, masks, c, al, refinement, splits, 0, tallies, codable);
                for (size_t i = 0; i < parts.size(); ++i) {
                    SCOPED_TRACE(testing::Message() << "component " << c << " al " << al
                                                    << (refinement ? " refinement " : " first ")
                                                    << parts[i].ss << "-" << parts[i].se);
                    ScanInfo scanInfo;
                    scanInfo.components[0] = c;
                    scanInfo.ss = parts[i].ss;
                    scanInfo.se = parts[i].se;
                    scanInfo.ah = refinement ? al + 1 : 0;
                    scanInfo.al = al;
                    const ScanCoder coder(picture, masks, scanInfo, tables);
                    BandCount band;
                    const bool counted = coder.CountBand(0, coder.Rows(), true, band);
                    EXPECT_EQ(counted, static_cast<bool>(codable[i]));
                    if (!counted) continue;
                    coder.CountEnd(band.end, band.tally);
                    EXPECT_EQ(tallies[i].extraBits, band.tally.extraBits);
                    EXPECT_TRUE(tallies[i].symbols[0] == band.tally.symbols[0]);
                }
            }
}

TEST(ProgressiveEncode, TheSearchCountsEveryPartAsItsScanCodesIt) {
    for (const char* name : {"420", "grey", "cmyk", "q30", "wideQuant"}) {
        SCOPED_TRACE(name);
        const auto fixture =
            std::find_if(std::begin(kFixtures), std::end(kFixtures),
                         [&](const Fixture& f) { return std::string(f.name) == name; });
        ExpectPartsCountedExactly(PictureOf(MakeFixture(*fixture)));
    }
    {
        SCOPED_TRACE("runs longer than one code holds");
        ExpectPartsCountedExactly(
            MakeGreyPicture(2048, 1100, [](int row, int column, int16_t* block) {
                if (row == 130 && column == 3) block[5] = 3;
                if (row == 20 && column % 64 == 0) block[60] = -9;
            }));
    }
    SCOPED_TRACE("corrections, long zero runs, a coefficient beyond reach");
    ExpectPartsCountedExactly(MakeGreyPicture(640, 480, [](int row, int column, int16_t* block) {
        for (int k = 1; k < 64; ++k)
            if ((k * 7 + row + column) % 5 == 0)
                block[k] = static_cast<int16_t>((k + row) % 3 == 0 ? -6 : 13);
        if ((row * 80 + column) % 97 == 0) block[30] = 1;
        if (row == 7 && column == 9) block[44] = 1500;
    }));
    SCOPED_TRACE("the widest coefficient at a split, the part above it codable");
    ExpectPartsCountedExactly(MakeGreyPicture(64, 32, [](int row, int column, int16_t* block) {
        block[3] = 5;
        if (row == 1 && column == 2) block[62] = -32768;
        if (column % 3 == 0) block[63] = 2;
    }));
}

// Blocks one row after another, its index in coding order.
template <typename Fill>
lossless::CoefficientPicture MakeGreyRow(int blocks, Fill&& fill) {
    return MakeGreyPicture(8 * blocks, 8,
                           [&](int, int column, int16_t* block) { fill(column, block); });
}

// The part counter counts end-of-block runs from the blocks that code a
// symbol in each part, 64 blocks at a time: runs across those stretches,
// blocks right after one that codes (whose run is that block alone or
// nothing), and refinement runs just short of and just past the number of
// blocks whose correction bits could pass the limit a run waits for (937
// bits: 14 blocks for the whole band's 63 positions, 468 for a part of
// two). Each against the scan coder's own count.
TEST(ProgressiveEncode, RunsAreCountedFromTheBlocksThatCodeAsTheScansCodeThem) {
    // Gaps (blocks with no new coefficient, each with correction bits at
    // every position) between blocks that code, of these lengths.
    const std::vector<int> gaps = {0, 1, 13, 14, 15, 16, 62, 63, 64, 65, 466, 467, 468, 469, 470};
    std::vector<bool> codes;
    for (const int gap : gaps) {
        codes.push_back(true);
        codes.insert(codes.end(), static_cast<size_t>(gap), false);
    }
    codes.push_back(true);
    const int length = static_cast<int>(codes.size());
    struct Case {
        const char* name;
        lossless::CoefficientPicture picture;
    };
    const Case cases[] = {
        {"gaps full of correction bits, the coding blocks ending on a zero",
         MakeGreyRow(length,
                     [&](int b, int16_t* block) {
                         std::fill(block + 1, block + 64, int16_t{2});
                         if (codes[static_cast<size_t>(b)]) block[2] = block[62] = 1;
                     })},
        {"the coding blocks coding at every split and the band's end",
         MakeGreyRow(
             length,
             [&](int b, int16_t* block) {
                 std::fill(block + 1, block + 64, int16_t{-2});
                 if (!codes[static_cast<size_t>(b)]) return;
                 for (const int k : {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 16, 17, 24, 40, 62, 63})
                     block[k] = 1;
             })},
        {"coding blocks one after another, across stretches of 64",
         MakeGreyRow(200,
                     [](int b, int16_t* block) {
                         block[1] = 1;
                         if (b % 3 != 1) block[63] = 3;
                         if (b % 5 == 0) block[9] = -1;
                         if (b % 64 == 63 || b % 64 == 0) block[40] = 1;
                         if (b > 120 && b < 190) block[1] = 0;
                     })},
        {"a stretch's first block coding after a gap that began in the stretch before",
         MakeGreyRow(300,
                     [](int b, int16_t* block) {
                         std::fill(block + 1, block + 64, int16_t{6});
                         if (b == 50 || b == 128 || b == 129 || b == 255 || b == 256) block[17] = 1;
                     })},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ExpectPartsCountedExactly(testCase.picture);
    }
}

// Random pictures: stretches of empty blocks between busy ones, magnitudes
// spread over every point transform, coefficients at the band's edges and
// the splits; the one-walk count against each scan's count alone.
TEST(ProgressiveEncode, TheSearchCountsRandomPicturesAsTheScansCodeThem) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const int width = 8 * static_cast<int>(1 + random() % 90);
        const int height = 8 * static_cast<int>(1 + random() % 60);
        const unsigned busy = 1 + random() % 4;  // a busy block in `busy`
        ExpectPartsCountedExactly(MakeGreyPicture(width, height, [&](int, int, int16_t* block) {
            if (random() % busy != 0) return;
            const unsigned density = 1 + random() % 16;
            for (int k = 1; k < 64; ++k) {
                if (random() % density != 0) continue;
                const int magnitude = 1 << (random() % 7);
                const int value = magnitude + static_cast<int>(random() % magnitude);
                block[k] = static_cast<int16_t>(random() % 2 ? value : -value);
            }
        }));
    }
}

// The DC scans' counts that the search derives from each component's own
// (alone, or in the interleaved scan's order with its dummy blocks where it
// differs), summed
// over a scan's components, against the scan coder's count of each scan:
// every grouping the search tries, both point transforms, refinements.
void ExpectDcScansCountedExactly(const lossless::CoefficientPicture& picture) {
    CoefficientMasks masks;
    ASSERT_TRUE(masks.Build(picture, false));
    const std::array<int, fastdecode::kMaxComponents> tables{0, 1, 1, 1};
    const int count = static_cast<int>(picture.frame.components.size());
    std::vector<std::vector<int>> groups;
    for (int c = 0; c < count; ++c)
        groups.push_back({c});
    if (count > 1) {
        std::vector<int> all(static_cast<size_t>(count));
        std::iota(all.begin(), all.end(), 0);
        groups.push_back(all);
        if (count > 2) groups.push_back(std::vector<int>(all.begin() + 1, all.end()));
    }
    for (const std::vector<int>& group : groups)
        for (int al = 0; al < static_cast<int>(kDcLevels); ++al)
            for (const bool refinement : {false, true}) {
                ScanInfo scanInfo;
                scanInfo.componentCount = static_cast<int>(group.size());
                std::copy(group.begin(), group.end(), scanInfo.components.begin());
                scanInfo.ah = refinement ? al + 1 : 0;
                scanInfo.al = al;
                if (BlocksInMcu(picture.frame, scanInfo) > 10) continue;
                SCOPED_TRACE(testing::Message()
                             << group.size() << " components from " << group[0] << " al " << al
                             << (refinement ? " refinement" : ""));
                const ScanCoder coder(picture, masks, scanInfo, tables);
                BandCount band;
                const bool counted = coder.CountBand(0, coder.Rows(), true, band);
                if (refinement) {
                    EXPECT_TRUE(counted);
                    EXPECT_EQ(DcScanBlocks(picture.frame, scanInfo), band.tally.extraBits);
                    continue;
                }
                Tally derived;
                bool codable = true;
                for (const int c : group) {
                    ComponentDcCounts counts;
                    // The order of a scan alone where an interleaved scan
                    // codes the same blocks, as the search takes it.
                    const bool interleaved =
                        group.size() > 1 && !InterleavedAsAlone(picture.frame, c);
                    CountComponentDc(picture, c, interleaved, tables[static_cast<size_t>(c)],
                                     counts);
                    derived.Add(counts.tallies[static_cast<size_t>(al)]);
                    codable = codable && counts.codable[static_cast<size_t>(al)];
                }
                EXPECT_EQ(codable, counted);
                if (!counted) continue;
                EXPECT_EQ(derived.extraBits, band.tally.extraBits);
                EXPECT_TRUE(derived.symbols == band.tally.symbols);
            }
}

TEST(ProgressiveEncode, DcScansAreCountedFromTheirComponents) {
    for (const Fixture& fixture : kFixtures) {
        SCOPED_TRACE(fixture.name);
        ExpectDcScansCountedExactly(PictureOf(MakeFixture(fixture)));
    }
    SCOPED_TRACE("differences beyond the coding's reach at al 0, not at al 1");
    ExpectDcScansCountedExactly(MakeGreyPicture(40, 24, [](int row, int column, int16_t* block) {
        block[0] = static_cast<int16_t>((row + column) % 2 ? 2047 : -2048);
    }));
}

// What the writer finds of each band's runs from the masks alone (leading
// blocks, their correction bits, the run after the band) against what
// counting the band's symbols finds, for every AC scan the search may pick
// and bands of every height.
void ExpectBandsSummarizedAsCounted(const lossless::CoefficientPicture& picture) {
    CoefficientMasks masks;
    ASSERT_TRUE(masks.Build(picture, false));
    const std::array<int, fastdecode::kMaxComponents> tables{};
    for (const AcPart part : PartsOf({2, 5, 24}))
        for (int al = 0; al <= kDeepestPointTransform; ++al)
            for (const bool refinement : {false, true}) {
                if (refinement && al == kDeepestPointTransform) continue;
                ScanInfo scanInfo;
                scanInfo.ss = part.ss;
                scanInfo.se = part.se;
                scanInfo.ah = refinement ? al + 1 : 0;
                scanInfo.al = al;
                const ScanCoder coder(picture, masks, scanInfo, tables);
                for (const int bandRows : {1, 3, coder.Rows()})
                    for (int first = 0; first < coder.Rows(); first += bandRows) {
                        SCOPED_TRACE(testing::Message() << part.ss << "-" << part.se << " al " << al
                                                        << (refinement ? " refinement" : "")
                                                        << " rows " << first << "+" << bandRows);
                        const int rows = std::min(bandRows, coder.Rows() - first);
                        BandCount counted, summarized;
                        if (!coder.CountBand(first, rows, first == 0, counted)) continue;
                        ASSERT_TRUE(coder.SummarizeBand(first, rows, first == 0, summarized));
                        EXPECT_EQ(summarized.codesSymbol, counted.codesSymbol);
                        EXPECT_EQ(summarized.leadingBlocks, counted.leadingBlocks);
                        EXPECT_EQ(summarized.leadingCorrectionCounts,
                                  counted.leadingCorrectionCounts);
                        EXPECT_EQ(summarized.leadingCorrections, counted.leadingCorrections);
                        if (!counted.codesSymbol) continue;  // its run is the one before it
                        EXPECT_EQ(summarized.end.run, counted.end.run);
                        EXPECT_EQ(summarized.end.corrections, counted.end.corrections);
                    }
            }
}

TEST(ProgressiveEncode, BandsRunsAreFoundFromTheMasksAsCountingFindsThem) {
    {
        SCOPED_TRACE("runs longer than one code holds");
        ExpectBandsSummarizedAsCounted(
            MakeGreyPicture(2048, 1100, [](int row, int column, int16_t* block) {
                if (row == 130 && column == 3) block[5] = 3;
                if (row == 20 && column % 64 == 0) block[60] = -9;
            }));
    }
    {
        SCOPED_TRACE("correction bits that fill the buffer");
        ExpectBandsSummarizedAsCounted(
            MakeGreyPicture(640, 96, [](int row, int column, int16_t* block) {
                for (int k = 1; k < 64; ++k)
                    block[k] = static_cast<int16_t>(((k + row + column) % 3 == 0 ? -6 : 7));
                if ((row * 80 + column) % 997 == 0) block[9] = 1;
            }));
    }
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        ExpectBandsSummarizedAsCounted(MakeGreyPicture(160, 120, [&](int, int, int16_t* block) {
            if (random() % 3 != 0) return;
            for (int k = 1; k < 64; ++k) {
                if (random() % 6 != 0) continue;
                const int magnitude = 1 << (random() % 5);
                block[k] = static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
            }
        }));
    }
}

// The masks, whichever instruction set builds them, against their
// definition: bit k of level al is |coefficient k| >> al != 0, for values at
// every level's edge and the 16-bit extremes.
TEST(ProgressiveEncode, MasksMarkTheCoefficientsNonzeroAfterEachPointTransform) {
    constexpr std::array<int16_t, 14> kValues = {0, 1,  -1, 2,  -2,    3,      -3,
                                                 7, -8, 8,  -9, 32767, -32767, -32768};
    std::mt19937 random(7);
    const lossless::CoefficientPicture picture =
        MakeGreyPicture(72, 40, [&](int, int, int16_t* block) {
            for (int k = 0; k < 64; ++k)
                block[k] = kValues[random() % kValues.size()];
        });
    for (const bool parallel : {false, true}) {
        CoefficientMasks masks;
        ASSERT_TRUE(masks.Build(picture, parallel));
        for (int row = 0; row < 5; ++row)
            for (int column = 0; column < 9; ++column) {
                const int16_t* block = picture.image.planes[0].Block(row, column);
                const uint64_t* levels = masks.Block(0, row, column);
                for (int al = 0; al < kMaskLevels; ++al) {
                    uint64_t expected = 0;
                    for (int k = 0; k < 64; ++k)
                        if ((std::abs(static_cast<int>(block[k])) >> al) != 0)
                            expected |= uint64_t{1} << k;
                    EXPECT_EQ(levels[al], expected) << row << " " << column << " al " << al;
                }
            }
    }
}

// Runs of empty blocks longer than one code holds (0x7FFF) and across many
// bands; refinements whose waiting correction bits fill libjpeg's buffer;
// runs that start in one band and end bands later.
TEST(ProgressiveEncode, RunsAreJoinedAcrossBandsAsLibjpegCodesThem) {
    {
        SCOPED_TRACE("long empty runs");
        ExpectLibjpegsBytes(MakeGreyPicture(2048, 1100, [](int row, int column, int16_t* block) {
            block[0] = static_cast<int16_t>((row + column) % 7);
            if (row == 130 && column == 3) block[5] = 3;
        }));
    }
    {
        SCOPED_TRACE("corrections only");
        ExpectLibjpegsBytes(MakeGreyPicture(640, 480, [](int row, int column, int16_t* block) {
            for (int k = 1; k < 64; ++k)
                block[k] = static_cast<int16_t>(((k + row + column) % 3 == 0 ? -6 : 7));
            if ((row * 80 + column) % 997 == 0) block[9] = 1;
        }));
    }
    {
        // A band takes many times its share of the scan's bits: its writer
        // needs more room than it is first given.
        SCOPED_TRACE("all the detail in the first rows");
        ExpectLibjpegsBytes(MakeGreyPicture(512, 1024, [](int row, int column, int16_t* block) {
            if (row >= 8) return;
            for (int k = 1; k < 64; ++k)
                block[k] = static_cast<int16_t>((k * 13 + row * 7 + column) % 61 - 30);
        }));
    }
    {
        SCOPED_TRACE("sparse");
        ExpectLibjpegsBytes(MakeGreyPicture(1000, 1000, [](int row, int column, int16_t* block) {
            const int at = row * 125 + column;
            if (at % 401 == 0) block[1 + at % 63] = static_cast<int16_t>(at % 2 ? 5 : -3);
            if (at % 1301 == 0) block[40] = 2;
        }));
    }
}

// A coefficient that only a point transform brings within reach: the
// scans that cannot code it are left out of the choice.
TEST(ProgressiveEncode, LeavesOutScansThatCannotCodeACoefficient) {
    ExpectLibjpegsBytes(MakeGreyPicture(64, 64, [](int row, int, int16_t* block) {
        block[3] = static_cast<int16_t>(row == 2 ? 2000 : 3);
    }));
}

TEST(ProgressiveEncode, RefusesWhatCannotBeCodedWithAReason) {
    // An AC coefficient beyond 10 bits even at the deepest point transform:
    // no script codes it, and libjpeg refuses with its message.
    const lossless::CoefficientPicture outOfRange =
        MakeGreyPicture(16, 16, [](int, int, int16_t* block) { block[3] = 32000; });
    std::vector<uint8_t> out;
    std::string reason;
    EXPECT_FALSE(EncodeProgressive(outOfRange, ProgressiveOptions{}, out, reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(out.empty());

    // A frame that does not match its planes.
    lossless::CoefficientPicture mismatched = MakeGreyPicture(16, 16, [](int, int, int16_t*) {});
    mismatched.frame.width = 100;
    reason.clear();
    EXPECT_FALSE(EncodeProgressive(mismatched, ProgressiveOptions{}, out, reason));
    EXPECT_FALSE(reason.empty());

    // A colour space that does not match the components.
    lossless::CoefficientPicture wrongSpace = MakeGreyPicture(16, 16, [](int, int, int16_t*) {});
    wrongSpace.colorSpace = lossless::CodedColorSpace::YCbCr;
    reason.clear();
    EXPECT_FALSE(EncodeProgressive(wrongSpace, ProgressiveOptions{}, out, reason));
    EXPECT_FALSE(reason.empty());
}

// The real photographs, when the tree is given: libjpeg's bytes, on one
// thread and several, and never larger than libjpeg's own script.
TEST(ProgressiveEncode, RealPhotographsAreLibjpegsBytes) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    int seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jpg") continue;
        if (seen++ >= 6) break;
        SCOPED_TRACE(entry.path().string());
        const Bytes source = ReadBytes(entry.path().string());
        lossless::CoefficientPicture picture;
        if (!ReadCoefficientPicture(source.data(), source.size(), picture)) continue;
        const std::vector<uint8_t> reference = Encode(picture, true, false);
        tbb::task_arena arena(8);
        std::vector<uint8_t> encoded;
        arena.execute([&] { encoded = WriteBandedOnly(picture, true); });
        ExpectSameBytes(encoded, reference);
        ExpectSameBytes(WriteBandedOnly(picture, false), reference);
        std::vector<uint8_t> simple;
        std::string reason;
        ASSERT_TRUE(WriteWithLibjpeg(picture, DefaultScript(picture), simple, reason));
        EXPECT_LE(encoded.size(), simple.size());
    }
}

}  // namespace
