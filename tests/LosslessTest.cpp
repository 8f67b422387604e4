// --lossless and --progressive through korvane-batch, checked against
// libjpeg's own tools: djpeg of a result equals djpeg of the source (or of
// jpegtran's exact turn of it), its coefficients equal jpegtran's, and the
// in-process fast path gives the bytes of the libjpeg fallback.

#include "imaging/JpegDecoder.h"
#include "imaging/lossless/BlockTurn.h"
#include "imaging/lossless/FastCoefficients.h"
#include "imaging/lossless/LosslessCoding.h"
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/LibJpegReference.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using korvane::CJpegDecoder;
using korvane::DecodeOptions;
namespace lossless = korvane::lossless;

// An empty cjpegArgs sends the fixture through libjpeg directly, and that is the one case in which
// fileSpace is read.
struct Fixture {
    const char* name;
    std::vector<std::string> cjpegArgs;  // empty: made with libjpeg as CMYK or YCCK
    int width, height;
    J_COLOR_SPACE fileSpace = JCS_UNKNOWN;
};

// Every sampling, sizes that are and are not whole MCUs, restart intervals,
// a 16-bit quantisation table, grey, CMYK and YCCK, baseline and progressive.
const std::vector<Fixture>& Fixtures() {
    // Built once, on the first call, so the order and the references stay the same for the whole
    // run; the in-place test pairs its results with the fixtures by index. "Whole" and "odd"
    // depend on the MCU: with 2x2 sampling it is 16x16 pixels, so 64x48 is 4 by 3 whole MCUs,
    // while 67x45 leaves 3 columns and 13 rows in partly filled ones. "@QTABLE@" is a placeholder
    // that MakeFixture replaces by the path of a table file.
    static const std::vector<Fixture> fixtures = {
        {"s420_odd", {"-sample", "2x2"}, 67, 45},
        {"s420_whole", {"-sample", "2x2"}, 64, 48},
        {"s422_odd", {"-sample", "2x1"}, 61, 37},
        {"s440_odd", {"-sample", "1x2"}, 45, 61},
        {"s444_odd", {"-sample", "1x1"}, 33, 19},
        {"grey_odd", {"-grayscale"}, 51, 29},
        {"grey_whole", {"-grayscale"}, 40, 24},
        {"progressive420", {"-progressive"}, 67, 45},
        {"progressive422", {"-progressive", "-sample", "2x1"}, 64, 40},
        {"progressive_grey", {"-progressive", "-grayscale"}, 35, 27},
        {"restart_rows", {"-restart", "1"}, 67, 45},
        {"restart_blocks", {"-restart", "3B", "-sample", "2x1"}, 50, 30},
        {"progressive_restart", {"-progressive", "-restart", "1"}, 67, 45},
        {"s411_odd", {"-sample", "4x1"}, 77, 21},
        {"s411_whole", {"-sample", "4x2"}, 64, 32},
        {"rgb", {"-rgb"}, 35, 21},
        {"qtable16", {"-qtables", "@QTABLE@", "-quality", "50"}, 48, 40},
        {"cmyk", {}, 41, 23, JCS_CMYK},
        {"ycck", {}, 48, 32, JCS_YCCK},
    };
    return fixtures;
}

// The reference tools are taken from this fixed folder, so they have to be installed there.
std::string Tool(const std::string& name) {
    return "/usr/bin/" + name;
}

// The status check is not fatal: after a failure the caller goes on with whatever the tool
// printed. Two empty outputs might then compare equal, but the test has already failed here.
Bytes RunTool(const std::vector<std::string>& args) {
    const ProgramResult run = RunProgram(args);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    return Bytes(run.out.begin(), run.out.end());
}

// The PNM output begins with its type, width and height, so comparing two of these results
// compares the dimensions and the number of channels along with each sample.
Bytes Djpeg(const std::string& path) {
    return RunTool({Tool("djpeg"), "-pnm", path});
}

void MakeFixture(const TempDir& work, const Fixture& fixture, const std::string& path) {
    // cjpeg is fed grey or RGB pixels below, which cannot give a four-component source, so these
    // pictures are written from CMYK samples and stored in the fixture's own colour space.
    if (fixture.cjpegArgs.empty()) {
        JpegRecipe recipe;
        recipe.width = fixture.width;
        recipe.height = fixture.height;
        recipe.components = 4;
        recipe.inSpace = JCS_CMYK;
        recipe.fileSpace = fixture.fileSpace;
        WriteJpeg(path, recipe);
        return;
    }
    // Looks at the first two arguments only, which is enough for {"-progressive", "-grayscale"}.
    // Placed any later, the option would go with a three-component picture.
    const bool grey = fixture.cjpegArgs[0] == "-grayscale" ||
                      (fixture.cjpegArgs.size() > 1 && fixture.cjpegArgs[1] == "-grayscale");
    const int components = grey ? 1 : 3;
    const Bytes pixels = MakePattern(fixture.width, fixture.height, components, 7);
    // For s420_odd this gives "P6\n67 45\n255\n"; the raw samples must follow the last newline
    // directly.
    const std::string header = std::string(grey ? "P5" : "P6") + "\n" +
                               std::to_string(fixture.width) + " " +
                               std::to_string(fixture.height) + "\n255\n";
    Bytes pnm(header.begin(), header.end());
    pnm.insert(pnm.end(), pixels.begin(), pixels.end());
    // The PNM and the table go next to the src folder, not into it, so a batch run over src meets
    // nothing but the JPEG fixtures.
    const std::string pnmPath = work / (std::string(fixture.name) + ".pnm");
    WriteBytes(pnmPath, pnm);
    // A table beyond 255 needs 16-bit DQT entries (an extended frame).
    const std::string tablePath = work / "qtables.txt";
    std::string table;
    // Entry 0 is 20 and entries 1 to 63 run from 301 to 363, eight to a line. The fixture asks for
    // quality 50, at which libjpeg scales a table by 100 percent, so the values reach the file
    // unchanged.
    for (int k = 0; k < 64; ++k)
        table += std::to_string(k == 0 ? 20 : 300 + k) + (k % 8 == 7 ? "\n" : " ");
    WriteText(tablePath, table);
    std::vector<std::string> args = {Tool("cjpeg")};
    for (const std::string& arg : fixture.cjpegArgs)
        args.push_back(arg == "@QTABLE@" ? tablePath : arg);
    // cjpeg wants its switches before the input file, so the PNM path comes last.
    args.insert(args.end(), {"-outfile", path, pnmPath});
    RunTool(args);
}

// The source with an Exif APP1 saying the orientation, right after SOI.
Bytes WithOrientation(const Bytes& jpeg, int orientation, int width, int height) {
    const Bytes exif =
        OrientedExif(orientation, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    // A segment's length field counts its own two bytes but not the marker. With 100 bytes of Exif
    // the length is 102 and the file grows by 104: the two marker bytes and those 102.
    const size_t length = exif.size() + 2;
    // Four bytes for SOI and the APP1 marker, then the segment, then the source without its own
    // SOI. The source must therefore begin with SOI, as its first two bytes are dropped unread.
    Bytes out(4 + length + jpeg.size() - 2);
    out[0] = 0xFF;
    out[1] = 0xD8;
    out[2] = 0xFF;
    out[3] = 0xE1;
    // High byte first, as JPEG stores its lengths. Two bytes are all there is, so the Exif data
    // may not exceed 65533 bytes.
    out[4] = static_cast<unsigned char>(length >> 8);
    out[5] = static_cast<unsigned char>(length);
    std::copy(exif.begin(), exif.end(), out.begin() + 6);
    // The rest of the source starts right behind the segment; with a length of 102 that is offset
    // 106.
    std::copy(jpeg.begin() + 2, jpeg.end(), out.begin() + 4 + static_cast<long>(length));
    return out;
}

void ExpectSameCoefficients(const Bytes& ours, const Bytes& reference, const std::string& what) {
    const ReferenceCoefficients a = ReferenceReadCoefficients(ours.data(), ours.size());
    const ReferenceCoefficients b = ReferenceReadCoefficients(reference.data(), reference.size());
    // A fatal check in a helper leaves the helper only, and the calling test goes on with its next
    // check. It is needed here because the loop indexes both plane lists with the same number.
    ASSERT_TRUE(a.ok && b.ok) << what;
    ASSERT_EQ(a.planes.size(), b.planes.size()) << what;
    for (size_t c = 0; c < a.planes.size(); ++c) {
        EXPECT_EQ(a.planes[c].width, b.planes[c].width) << what << " component " << c;
        EXPECT_EQ(a.planes[c].height, b.planes[c].height) << what << " component " << c;
        // Compared inside EXPECT_TRUE so that a difference does not print thousands of
        // coefficients; the text names the file and the component instead.
        EXPECT_TRUE(a.planes[c].coefficients == b.planes[c].coefficients)
            << what << " component " << c;
    }
}

// The Orientation tag of the file's first APP1 segment; 0 without one.
int OrientationOf(const std::string& path) {
    // The first APP1 segment decides, whatever it holds. That suits these sources, because
    // WithOrientation puts the Exif segment right after SOI.
    for (const korvane::JpegSegment& segment : korvane::ScanSegments(path).segments)
        if (segment.marker == 0xE1)
            return korvane::ReadExifOrientation(segment.payload.data(),
                                                static_cast<int>(segment.payload.size()));
    return 0;
}

ProgramResult RunBatch(const std::vector<std::string>& options, const std::string& source,
                       const std::string& result) {
    std::vector<std::string> args = {KorvaneBatchPath()};
    args.insert(args.end(), options.begin(), options.end());
    // The two paths go after the options. Nothing is checked here, so each caller has to look at
    // the status itself.
    args.insert(args.end(), {source, result});
    return RunProgram(args);
}

// Each test gets its own folder with freshly made fixtures, so the in-place test can overwrite its
// sources without touching what another test reads.
class LosslessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder has to exist before the fixtures are written into it.
        MakeDir(m_work / "src");
        for (const Fixture& fixture : Fixtures())
            MakeFixture(m_work, fixture, Source(fixture));
    }
    std::string Source(const Fixture& fixture) const {
        return m_work / ("src/" + std::string(fixture.name) + ".jpg");
    }
    TempDir m_work;
};

TEST_F(LosslessTest, KeepsEveryPixelAndTheCoefficientsOfJpegtranAtEveryJobCount) {
    for (const char* jobs : {"1", "8"}) {
        // Metadata is dropped to match jpegtran's "-copy none" below; otherwise the size
        // comparison would also weigh the segments that were kept.
        const ProgramResult run = RunBatch({"--lossless", "--metadata", "none", "--jobs", jobs},
                                           m_work / "src", m_work / ("jobs" + std::string(jobs)));
        ASSERT_EQ(run.status, 0) << run.err;
        // Looks for the Korean word, so the tests have to run in an environment that selects
        // Korean messages.
        EXPECT_NE(run.err.find("무손실"), std::string::npos) << run.err;
    }
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string name = std::string(fixture.name) + ".jpg";
        const Bytes result = ReadBytes(m_work / ("jobs1/" + name));
        // The number of jobs must not show in the bytes, so from here on checking one of the two
        // results is enough.
        EXPECT_EQ(result, ReadBytes(m_work / ("jobs8/" + name)));
        EXPECT_EQ(Djpeg(m_work / ("jobs1/" + name)), Djpeg(Source(fixture)));
        const Bytes jpegtran =
            RunTool({Tool("jpegtran"), "-copy", "none", "-optimize", Source(fixture)});
        // Equal pixels alone would not prove that nothing was requantised; equal coefficients do.
        // jpegtran writes a sequential file here even from a progressive source, which does not
        // matter, as only the coefficients are compared.
        ExpectSameCoefficients(result, jpegtran, name);
        // "-optimize" gives jpegtran Huffman tables made for the picture, so this holds our coding
        // to at least that standard.
        EXPECT_LE(result.size(), jpegtran.size());
        const JpegStructure structure = ParseJpegStructure(result);
        // Holds for the progressive and the restart fixtures too: their several scans and their
        // restart markers must be gone from the result.
        EXPECT_EQ(structure.scans, 1);
        EXPECT_FALSE(structure.hasRestart);
    }
}

TEST_F(LosslessTest, ProgressiveKeepsEveryPixel) {
    const ProgramResult run = RunBatch({"--lossless", "--progressive", "--metadata", "none"},
                                       m_work / "src", m_work / "out");
    ASSERT_EQ(run.status, 0) << run.err;
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string result = m_work / ("out/" + std::string(fixture.name) + ".jpg");
        EXPECT_EQ(Djpeg(result), Djpeg(Source(fixture)));
        // Or the source's own bytes, when they were smaller (keep-smaller).
        if (ReadBytes(result) != ReadBytes(Source(fixture))) {
            // 0xC2 is SOF2, the frame marker of progressive Huffman coding.
            EXPECT_EQ(ParseJpegStructure(ReadBytes(result)).sofMarker, 0xC2);
        }
    }
}

// Without --lossless, --progressive writes the fresh encoding's own
// coefficients progressive: the pixels of the baseline result, not a new
// encoding of them; and without it the result stays baseline.
TEST_F(LosslessTest, ProgressiveAloneWritesTheFreshEncodingProgressive) {
    // The baseline run supplies the reference: the same encoding without --progressive, from the
    // same sources.
    ASSERT_EQ(RunBatch({"--metadata", "none"}, m_work / "src", m_work / "baseline").status, 0);
    const ProgramResult run =
        RunBatch({"--progressive", "--metadata", "none"}, m_work / "src", m_work / "progressive");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("프로그레시브"), std::string::npos) << run.err;
    // Counts the fixtures that reach the comparison. Either run may keep the source when that is
    // smaller, and such a fixture says nothing about the encoding.
    int compared = 0;
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        const std::string name = std::string(fixture.name) + ".jpg";
        const std::string baseline = m_work / ("baseline/" + name);
        const std::string progressive = m_work / ("progressive/" + name);
        const Bytes source = ReadBytes(Source(fixture));
        if (ReadBytes(baseline) == source) continue;  // keep-smaller kept the source
        EXPECT_NE(ParseJpegStructure(ReadBytes(baseline)).sofMarker, 0xC2);
        if (ReadBytes(progressive) == source) continue;  // the progressive one came out larger
        EXPECT_EQ(Djpeg(progressive), Djpeg(baseline));
        EXPECT_EQ(ParseJpegStructure(ReadBytes(progressive)).sofMarker, 0xC2);
        ++compared;
    }
    // Without a lower bound the test would pass even if each fixture had been skipped above.
    EXPECT_GE(compared, 5);
}

// In place, twice: the first run replaces each source by its lossless
// re-coding (the same pixels), the second skips them all as current.
TEST_F(LosslessTest, InPlaceAndSkipExistingWorkWithIt) {
    const std::string tree = m_work / "src";
    // Decoded before the first run, because that run replaces the very files they come from. The
    // entries are in the order of Fixtures(), and the comparison below relies on it.
    std::vector<Bytes> before;
    for (const Fixture& fixture : Fixtures())
        before.push_back(Djpeg(Source(fixture)));
    const ProgramResult first =
        RunBatch({"--lossless", "--in-place", "--skip-existing"}, tree, tree);
    ASSERT_EQ(first.status, 0) << first.err;
    for (size_t i = 0; i < Fixtures().size(); ++i)
        EXPECT_EQ(Djpeg(Source(Fixtures()[i])), before[i]) << Fixtures()[i].name;
    const ProgramResult second =
        RunBatch({"--lossless", "--in-place", "--skip-existing"}, tree, tree);
    ASSERT_EQ(second.status, 0) << second.err;
    // The skipped count must equal the number of fixtures, so a single file coded again in the
    // second run fails the test.
    EXPECT_NE(second.err.find("건너뜀 " + std::to_string(Fixtures().size())), std::string::npos)
        << second.err;
}

// jpegtran's arguments for the move that makes an Exif orientation upright.
std::vector<std::string> JpegtranMove(int orientation) {
    // Orientation 6 says that the stored top row belongs on the right, so a clockwise quarter turn
    // makes the picture upright; 8 is the opposite case. Orientation 1 needs no move and gives no
    // arguments, which leaves jpegtran with a plain re-coding.
    switch (orientation) {
        case 2:
            return {"-flip", "horizontal"};
        case 3:
            return {"-rotate", "180"};
        case 4:
            return {"-flip", "vertical"};
        case 5:
            return {"-transpose"};
        case 6:
            return {"-rotate", "90"};
        case 7:
            return {"-transverse"};
        case 8:
            return {"-rotate", "270"};
        default:
            return {};
    }
}

// All eight orientations on every fixture, with and without --trim: an
// exact turn is jpegtran's -perfect one, a trimmed one its -trim; a
// picture that cannot be turned exactly is left with its own pixels.
TEST_F(LosslessTest, TurnsInWholeBlocksAsJpegtranDoes) {
    for (const bool trim : {false, true}) {
        // A folder for each setting of --trim, so that results of the first round cannot stand in
        // for those of the second.
        TempDir run;
        MakeDir(run / "src");
        for (const Fixture& fixture : Fixtures())
            for (int orientation = 1; orientation <= 8; ++orientation)
                WriteBytes(run / ("src/" + std::string(fixture.name) + "_" +
                                  std::to_string(orientation) + ".jpg"),
                           WithOrientation(ReadBytes(Source(fixture)), orientation, fixture.width,
                                           fixture.height));
        std::vector<std::string> options = {"--lossless", "--rotate", "auto", "--jobs", "4"};
        if (trim) options.push_back("--trim");
        const ProgramResult result = RunBatch(options, run / "src", run / "out");
        // A picture that cannot be turned exactly does not make the run fail; it is only noted on
        // standard error.
        ASSERT_EQ(result.status, 0) << result.err;
        for (const Fixture& fixture : Fixtures())
            for (int orientation = 1; orientation <= 8; ++orientation) {
                const std::string name =
                    std::string(fixture.name) + "_" + std::to_string(orientation) + ".jpg";
                SCOPED_TRACE(name + (trim ? " --trim" : ""));
                const std::string source = run / ("src/" + name);
                const std::string ours = run / ("out/" + name);
                // "-perfect" makes jpegtran fail rather than leave edge blocks unturned. For
                // s420_odd, 67 pixels wide with 16-pixel MCUs, a horizontal flip fails, while
                // s420_whole with its 64 pixels succeeds.
                std::vector<std::string> perfect = {Tool("jpegtran"), "-copy", "none", "-optimize",
                                                    "-perfect"};
                const std::vector<std::string> move = JpegtranMove(orientation);
                perfect.insert(perfect.end(), move.begin(), move.end());
                perfect.push_back(source);
                // Run without RunTool on purpose: a nonzero status is an answer here, not a test
                // failure, and it picks the branch below.
                const ProgramResult exact = RunProgram(perfect);
                // Whether the run said anything about this file. The search works because no
                // fixture's name is the tail of another's; a new fixture has to keep it so.
                const bool noted = result.err.find(name) != std::string::npos;
                if (exact.status == 0) {
                    const std::string expected = run / ("expected_" + name);
                    WriteBytes(expected, Bytes(exact.out.begin(), exact.out.end()));
                    EXPECT_EQ(Djpeg(ours), Djpeg(expected));
                    ExpectSameCoefficients(ReadBytes(ours), ReadBytes(expected), name);
                    EXPECT_FALSE(noted);
                    EXPECT_EQ(OrientationOf(ours), 1);  // upright now, as the tag says
                } else if (trim) {
                    std::vector<std::string> trimmed = {Tool("jpegtran"), "-copy", "none",
                                                        "-optimize", "-trim"};
                    // The same move with "-trim", which drops the partial MCUs that cannot move:
                    // the flip of s420_odd comes out 64 pixels wide instead of 67.
                    trimmed.insert(trimmed.end(), move.begin(), move.end());
                    trimmed.push_back(source);
                    const std::string expected = run / ("expected_" + name);
                    // Through RunTool this time, as a trimmed turn has no reason to fail.
                    WriteBytes(expected, RunTool(trimmed));
                    EXPECT_EQ(Djpeg(ours), Djpeg(expected));
                    ExpectSameCoefficients(ReadBytes(ours), ReadBytes(expected), name);
                    // The turn was done, but pixels were lost at an edge, so the user has to be
                    // told.
                    EXPECT_TRUE(noted);
                    EXPECT_EQ(OrientationOf(ours), 1);
                } else {
                    // Left as it is, its Orientation tag still saying how to show it.
                    EXPECT_EQ(Djpeg(ours), Djpeg(source));
                    EXPECT_TRUE(noted);
                    // The pixels are still in their stored position, so a tag reset to 1 would
                    // make viewers show the picture the wrong way round.
                    EXPECT_EQ(OrientationOf(ours), orientation);
                    const JpegStructure structure = ParseJpegStructure(ReadBytes(ours));
                    // The Exif segment must be carried over once, neither dropped nor written a
                    // second time.
                    EXPECT_EQ(structure.app1Count, 1);
                }
            }
    }
}

TEST(LosslessOptionsTest, WhatNeedsThePixelsIsRefusedUpFront) {
    TempDir work;
    MakeDir(work / "src");
    WritePhoto(work / "src/a.jpg", 32, 32);
    // The short "-q" and the joined "--quality=95" must both be recognised, and both are reported
    // under the long name. The English column holds just the option, so the test does not fix the
    // rest of that sentence.
    const struct {
        std::vector<std::string> options;
        const char* korean;
        const char* english;
    } cases[] = {
        {{"--lossless", "--resize", "100"}, "--resize와 함께 쓸 수 없습니다", "--resize"},
        {{"--lossless", "-q", "80"}, "--quality와 함께 쓸 수 없습니다", "--quality"},
        {{"--lossless", "--quality=95"}, "--quality와 함께 쓸 수 없습니다", "--quality"},
        {{"--trim"}, "--trim은 --lossless와 함께만", "--trim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.back());
        const ProgramResult korean = RunBatch(c.options, work / "src", work / "out");
        // Status 2 marks a refused command line, as opposed to the 1 that a run with failed files
        // gives further down.
        EXPECT_EQ(korean.status, 2);
        EXPECT_NE(korean.err.find(c.korean), std::string::npos) << korean.err;
        // Set through env, so the English locale applies to this one run and the test process
        // keeps its own.
        std::vector<std::string> args = {"/usr/bin/env", "LC_ALL=en_US.UTF-8", KorvaneBatchPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {work / "src", work / "out"});
        const ProgramResult english = RunProgram(args);
        EXPECT_EQ(english.status, 2);
        EXPECT_NE(english.err.find(c.english), std::string::npos) << english.err;
        // A word that the Korean texts share; finding it here would mean the message was not
        // translated.
        EXPECT_EQ(english.err.find("함께"), std::string::npos) << english.err;
        // Checked after both runs: the refusal has to come before the result folder is created.
        EXPECT_FALSE(FileExists(work / "out"));
    }
}

// A source cut short or holding no picture fails alone, with the reason a
// lossy run gives; the other files of the run are re-coded.
TEST(LosslessOptionsTest, AHostileSourceFailsAloneWithItsReason) {
    TempDir work;
    MakeDir(work / "src");
    WritePhoto(work / "src/good.jpg", 48, 32);
    const Bytes good = ReadBytes(work / "src/good.jpg");
    // The first half keeps the start of the JPEG, so this file fails as a truncated picture, while
    // text.jpg fails at its very first bytes.
    WriteBytes(work / "src/cut.jpg", Bytes(good.begin(), good.begin() + good.size() / 2));
    WriteText(work / "src/text.jpg", "not a picture");
    // The failure lines of a run, each from its file's name on.
    const auto failures = [&](const std::vector<std::string>& options, const std::string& out) {
        const ProgramResult run = RunBatch(options, work / "src", out);
        // Status 1 reports the two failures even though good.jpg was written.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(FileExists(out + "/good.jpg"));
        EXPECT_FALSE(FileExists(out + "/cut.jpg"));
        EXPECT_FALSE(FileExists(out + "/text.jpg"));
        std::vector<std::string> lines;
        size_t start = 0;
        // Takes one newline-ended line at a time; text after the last newline is not looked at.
        for (size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = run.err.substr(start, end - start);
            // Each kept line is cut to begin at the file's name, so that whatever is printed
            // before it cannot make the two runs differ. For cut.jpg the entry is "/cut.jpg: "
            // followed by the reason.
            for (const char* name : {"/cut.jpg: ", "/text.jpg: "})
                if (line.find(name) != std::string::npos)
                    lines.push_back(line.substr(line.find(name)));
        }
        return lines;
    };
    const std::vector<std::string> lossy = failures({}, work / "lossy");
    // Makes sure both reasons were found, as two empty lists would also compare equal below.
    EXPECT_EQ(lossy.size(), 2u);
    // The lists are compared in order, so the two runs must also name their failures in the same
    // sequence.
    EXPECT_EQ(failures({"--lossless"}, work / "lossless"), lossy);
}

TEST(LosslessOptionsTest, ReportSaysLossless) {
    TempDir work;
    MakeDir(work / "src");
    WritePhoto(work / "src/a.jpg", 40, 24);
    // The report is written beside the two folders, so it is neither a source nor a result of the
    // run.
    const ProgramResult run =
        RunBatch({"--lossless", "--report", work / "report.jsonl"}, work / "src", work / "out");
    ASSERT_EQ(run.status, 0) << run.err;
    std::string report;
    for (const unsigned char c : ReadBytes(work / "report.jsonl"))
        report += static_cast<char>(c);
    EXPECT_NE(report.find("\"mode\":\"lossless\""), std::string::npos) << report;
}

// The coefficients of a source as the decoder reads them, its fast path or
// libjpeg's.
::testing::AssertionResult ReadCoefficients(const Bytes& source, bool fast,
                                            lossless::CoefficientPicture& picture) {
    // Returns an AssertionResult, so that a caller's ASSERT_TRUE prints the decoder's reason. Open
    // has to succeed before the coefficients can be read, and whichever step fails fills in that
    // reason.
    DecodeOptions options;
    options.fastPath = fast;
    CJpegDecoder decoder(options);
    std::string reason;
    if (!decoder.Open(source.data(), source.size(), reason) ||
        !decoder.ReadCoefficients(picture, reason))
        return ::testing::AssertionFailure() << reason;
    return ::testing::AssertionSuccess();
}

// The fixtures the fast writer takes: it declines the Adobe marker of CMYK,
// YCCK and RGB, and 16-bit tables.
bool FastWriterTakes(const Fixture& fixture) {
    // Goes by name, so a new fixture with an Adobe marker or a 16-bit table has to be added here;
    // otherwise the direct calls of the fast writer below would fail on it.
    const std::string name = fixture.name;
    return name != "cmyk" && name != "ycck" && name != "rgb" && name != "qtable16";
}

// The fast decoder's coefficients and the libjpeg fallback's, the bytes
// written from each, and the turns, agree on every fixture.
TEST_F(LosslessTest, FastPathGivesTheFallbacksBytes) {
    for (const Fixture& fixture : Fixtures()) {
        SCOPED_TRACE(fixture.name);
        const Bytes source = ReadBytes(Source(fixture));
        // Filled in loop order: 0 and 1 are the fast path without a move and with Transverse, 2
        // and 3 the same for the fallback. Hence 0 is compared with 2 and 1 with 3.
        std::vector<Bytes> written;
        for (const bool fast : {true, false}) {
            lossless::CoefficientPicture picture;
            ASSERT_TRUE(ReadCoefficients(source, fast, picture));
            std::string reason;
            lossless::CodingOptions coding;
            // The same flag picks the reader and the writer, so each entry comes from one path
            // from end to end.
            coding.fastPath = fast;
            for (const auto move : {korvane::UprightMove::None, korvane::UprightMove::Transverse}) {
                lossless::CoefficientPicture copy;
                // Has to succeed for partial MCUs as well: jpegtran's "-perfect" would refuse a
                // transverse of the 67x45 fixture.
                ASSERT_TRUE(lossless::TurnBlocks(picture, move, copy));
                Bytes out;
                ASSERT_TRUE(lossless::WriteBaseline(copy, coding, out, reason)) << reason;
                written.push_back(std::move(out));
            }
        }
        EXPECT_EQ(written[0], written[2]);
        EXPECT_EQ(written[1], written[3]);
        // The fast decoder takes every one of them, baseline and progressive.
        {
            // The decoder is called directly because a read through CJpegDecoder might have fallen
            // back to libjpeg, and equal bytes would not show it. The frame it must expect is
            // taken from an ordinary decode of the same source.
            const DecodedJpeg decoded = DecodeJpeg(source);
            lossless::ExpectedFrame expected;
            expected.width = decoded.width;
            expected.height = decoded.height;
            expected.components = decoded.components;
            expected.progressive = ParseJpegStructure(source).sofMarker == 0xC2;
            korvane::fastdecode::FastDecodeLimits limits;
            // 1 << 30 bytes is 1 GiB, far more than pictures of this size need, so the cap cannot
            // be why a fixture is declined.
            limits.memoryCap = uint64_t{1} << 30;
            lossless::CoefficientPicture picture;
            EXPECT_EQ(lossless::ReadFastCoefficients(source.data(), source.size(), expected, limits,
                                                     picture),
                      korvane::fastdecode::FastDecodeResult::Decoded);
        }
        // The fast writer itself, on one thread and on many, where it does
        // not decline.
        if (!FastWriterTakes(fixture)) continue;
        lossless::CoefficientPicture picture;
        ASSERT_TRUE(ReadCoefficients(source, true, picture));
        for (const bool parallel : {false, true}) {
            Bytes fast;
            // Called directly for the same reason: the result shows whether the fast writer itself
            // did the work.
            ASSERT_TRUE(lossless::WriteBaselineFast(picture, parallel, fast));
            // Entry 2 is the fallback's coding without a move, which matches the unturned picture
            // read here.
            EXPECT_EQ(fast, written[2]) << "parallel " << parallel;
        }
    }
}

// The fast writer on every instruction set its block coder is compiled for:
// the bytes of the libjpeg fallback.
TEST_F(LosslessTest, EveryInstructionSetWritesTheFallbacksBytes) {
    for (const Fixture& fixture : Fixtures()) {
        if (!FastWriterTakes(fixture)) continue;
        SCOPED_TRACE(fixture.name);
        lossless::CoefficientPicture picture;
        ASSERT_TRUE(ReadCoefficients(ReadBytes(Source(fixture)), true, picture));
        std::string reason;
        lossless::CodingOptions coding;
        // The reference bytes come from libjpeg's writer, which the choice of instruction set
        // below is not meant to affect.
        coding.fastPath = false;
        Bytes expected;
        ASSERT_TRUE(lossless::WriteBaseline(picture, coding, expected, reason)) << reason;
        // The list holds the targets that were compiled in and that this processor can run, so its
        // length differs from machine to machine.
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            SCOPED_TRACE(hwy::TargetName(target));
            hwy::SetSupportedTargetsForTest(target);
            Bytes fast;
            // Checked without a fatal assertion, because leaving the test from inside the loop
            // would skip the reset after it.
            EXPECT_TRUE(lossless::WriteBaselineFast(picture, false, fast));
            EXPECT_TRUE(fast == expected);
        }
        // Zero gives the choice back to Highway's own detection. Without it the last forced target
        // would stay in effect for the next fixture's read and for later tests in this process.
        hwy::SetSupportedTargetsForTest(0);
    }
}

}  // namespace
