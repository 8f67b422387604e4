/*
 * Runs single JPEG files through host.ProcessFile in a temporary folder and checks what ends up at
 * the destination: its bytes, size, pixels or time, and that no staging file stays beside it.
 * Expected results come mostly from FreshEncoding at quality 80 or from DecodeJpeg, so a test
 * builds a source, may set options on the shared host, calls Run and compares. Parameterized
 * suites cover the choice between source and fresh encoding, the failures, and resizing. The last
 * part of the first namespace tests the time, copy and size helpers of CJpegFileUtil directly,
 * without the host.
 */
#include "fileio/Paths.h"
#include "tests/support/FreshEncoding.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <memory>
#include <ostream>

using namespace korvane;

namespace {

// A low-quality source: its fresh encoding at quality 80 is larger.
JpegRecipe SmallSource() {
    JpegRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.quality = 20;
    recipe.optimize = true;
    return recipe;
}

// The payload is 20 bytes: 6 of identifier, 8 of TIFF header pointing at offset 8, then a zero
// entry count and a zero next-IFD offset. Tests add its size to expected lengths, so they follow
// if it changes.
Bytes ExifPayload() {
    // "Exif\0\0" and a little-endian TIFF header whose IFD0 has no entries.
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Works in whole seconds, so two times within the same second compare equal. A path that cannot be
// read gives -1.
long long ModTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// The name staging files once had: guessable, so a planted link could wait
// there.
std::string OldStagingName(const std::string& destPath) {
    // StagingLeftovers searches for this same suffix, so the two must change together.
    return destPath + ".korvane-part";
}

// Names in the folder that a staging file or the old staging scheme uses.
std::vector<std::string> StagingLeftovers(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The first test accepts the prefix only at the start of the name; the second accepts the
        // old suffix anywhere, as in "dst.jpg.korvane-part".
        if (name.rfind(".korvane-", 0) == 0 || name.find(".korvane-part") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

// Writes beyond a few hundred bytes fail with EFBIG while it lives, as on a
// full disk; SIGXFSZ is ignored so that the write fails instead of the
// process ending.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The signal is ignored before the limit drops, so there is no moment when an oversized
        // write could end the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again in the destructor.
        const rlimit limit{bytes, m_old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Undone in reverse order: the limit goes back up while SIGXFSZ is still ignored.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly while another
    // instance still needs them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
};

// GoogleTest builds a new fixture object for each test and each parameter, so options set on host
// do not carry over into another test. Within one test they stay set from one Run to the next.
class ProcessFileTest : public testing::Test {
protected:
    RecordingHost host;
    TempDir dir;

    bool Run(const std::string& src, const std::string& dst) { return host.ProcessFile(src, dst); }
    // Lists the destination's whole folder, so it also catches staging files made for another
    // destination there.
    void ExpectNoLeftovers(const std::string& dst) {
        EXPECT_EQ(StagingLeftovers(std::filesystem::path(dst).parent_path().string()),
                  std::vector<std::string>{});
    }
};

// Sources padded after their EOI decode to the same pixels, so their fresh
// encoding has one known size; the padding moves the source's size around it.
struct SizeCase {
    const char* name;
    // Added to the fresh size to get the padded source's size: -1 makes the source one byte
    // smaller than the result it competes with.
    long delta;  // source size minus fresh-encoding size
    bool keepsSource;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter pairs a size case with whether the source carries an APP1 segment, giving 3 x 2 =
// 6 tests.
class KeepSmaller : public ProcessFileTest,
                    public testing::WithParamInterface<std::tuple<SizeCase, bool>> {};

TEST_P(KeepSmaller, SourceBytesStayOnlyWhenStrictlySmaller) {
    const auto& [c, withApp1] = GetParam();
    JpegRecipe recipe = SmallSource();
    if (withApp1) recipe.app1Payloads = {ExifPayload()};
    const Bytes base = MakeJpeg(recipe);
    WriteBytes(dir / "base.jpg", base);
    long freshSize = static_cast<long>(FreshEncoding(dir / "base.jpg", 80).size());
    // The segment counts towards the result's size: 2 marker bytes and 2 length bytes around the
    // 20-byte payload, so 24 more.
    if (withApp1) freshSize += static_cast<long>(ExifPayload().size()) + 4;
    // The resize below may only append. If the unpadded source were longer than the target size,
    // it would cut off picture data instead of adding padding.
    ASSERT_LT(static_cast<long>(base.size()), freshSize + c.delta);

    Bytes source = base;
    source.resize(static_cast<size_t>(freshSize + c.delta), 0);
    WriteBytes(dir / "src.jpg", source);

    ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
    const Bytes result = ReadBytes(dir / "dst.jpg");
    if (c.keepsSource) {
        EXPECT_EQ(result, source);
        // A kept source brings its modification time along with its bytes.
        EXPECT_EQ(ModTime(dir / "dst.jpg"), ModTime(dir / "src.jpg"));
    } else {
        EXPECT_EQ(static_cast<long>(result.size()), freshSize);
        // Needed for the "Equal" case, where both candidates have the same length and the size
        // check alone cannot tell which one was written.
        EXPECT_NE(result, source);
    }
    ExpectNoLeftovers(dir / "dst.jpg");
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeepSmaller,
                         testing::Combine(testing::Values(SizeCase{"Smaller", -1, true},
                                                          SizeCase{"Equal", 0, false},
                                                          SizeCase{"Larger", 1, false}),
                                          testing::Bool()),
                         [](const auto& param) {
                             // Gives names such as "EqualWithApp1". GoogleTest wants them unique
                             // and free of spaces and punctuation.
                             return std::string(std::get<0>(param.param).name) +
                                    (std::get<1>(param.param) ? "WithApp1" : "Plain");
                         });

TEST_F(ProcessFileTest, DirectBranchWritesTheFreshEncoding) {
    JpegRecipe recipe;
    recipe.quality = 100;  // large source: the fresh encoding is smaller
    WriteJpeg(dir / "src.jpg", recipe);
    ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
    // The host's quality is not set here, so this also pins its default to 80.
    EXPECT_EQ(ReadBytes(dir / "dst.jpg"), FreshEncoding(dir / "src.jpg", 80));
    ExpectNoLeftovers(dir / "dst.jpg");
}

TEST_F(ProcessFileTest, App1BranchLeadsTheFreshEncodingWithTheSourceSegment) {
    JpegRecipe recipe;
    recipe.quality = 100;
    const Bytes xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e'};
    recipe.app1Payloads = {xmp, ExifPayload()};
    WriteJpeg(dir / "src.jpg", recipe);
    ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));

    const Bytes fresh = FreshEncoding(dir / "src.jpg", 80);
    // SOI, then the APP1 marker and its big-endian length, which counts its own two bytes: 15 + 2
    // = 17 for this packet. The high byte is fixed at zero, so a payload here must stay at 253
    // bytes or fewer.
    Bytes expected = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, static_cast<unsigned char>(xmp.size() + 2)};
    expected.insert(expected.end(), xmp.begin(), xmp.end());
    // The Exif block behind the packet comes along (it has no tag to patch).
    const Bytes exif = ExifPayload();
    expected.insert(expected.end(),
                    {0xFF, 0xE1, 0x00, static_cast<unsigned char>(exif.size() + 2)});
    expected.insert(expected.end(), exif.begin(), exif.end());
    // Skips the fresh encoding's own SOI, since the expected bytes already begin with one.
    expected.insert(expected.end(), fresh.begin() + 2, fresh.end());
    EXPECT_EQ(ReadBytes(dir / "dst.jpg"), expected);
    ExpectNoLeftovers(dir / "dst.jpg");
}

TEST_F(ProcessFileTest, ComponentsAndColourSpaceTravelToTheEncoder) {
    for (int components : {1, 3, 4}) {
        SCOPED_TRACE(components);
        JpegRecipe recipe;
        recipe.components = components;
        recipe.inSpace = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
        recipe.quality = 100;
        WriteJpeg(dir / "src.jpg", recipe);
        ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
        const DecodedJpeg result = DecodeJpeg(ReadBytes(dir / "dst.jpg"));
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.components, components);
        // Compared with what the source file decodes as, not with inSpace: libjpeg may store
        // pixels in another colour space than the one they were handed over in.
        EXPECT_EQ(result.colorSpace, DecodeJpeg(ReadBytes(dir / "src.jpg")).colorSpace);
    }
}

TEST_F(ProcessFileTest, APlantedLinkUnderTheOldStagingNameIsNeverFollowed) {
    // Once the staging name could be guessed: a link planted there made the
    // result land in /dev/null (or in any file the link named).
    WriteJpeg(dir / "src.jpg", JpegRecipe{});
    const std::string planted = OldStagingName(dir / "dst.jpg");
    // The link must exist before Run, so that any write through the old name would go to
    // /dev/null.
    ASSERT_EQ(symlink("/dev/null", planted.c_str()), 0);
    EXPECT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dir / "dst.jpg")).ok);
    // The link itself must also survive, neither replaced nor renamed onto the destination.
    EXPECT_EQ(std::filesystem::read_symlink(planted), "/dev/null");
}

// Every failure leaves whatever stood under the destination's name before.
struct FailureCase {
    const char* name;
    bool app1;
    bool writesFail;  // every write beyond a few hundred bytes fails
    bool textSource;
    bool missingFolder;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case combines the flags of FailureCase; the APP1 flag selects which of the two writing
// branches has to fail.
class Failures : public ProcessFileTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, LeaveTheOldDestinationAndNoStagingFile) {
    const FailureCase& c = GetParam();
    JpegRecipe recipe;
    if (c.app1) recipe.app1Payloads = {ExifPayload()};
    if (c.textSource)
        WriteText(dir / "src.jpg", "not a picture");
    else
        WriteJpeg(dir / "src.jpg", recipe);
    // The "missing" folder is deliberately not created, so nothing can be staged or written there.
    const std::string folder = c.missingFolder ? dir / "missing" : dir.path();
    const std::string dst = folder + "/dst.jpg";
    if (!c.missingFolder) WriteText(dst, "OLD RESULT");
    {
        // Holds the limit only for cases that need it. The enclosing block lifts it before the
        // checks, so later writes by the test process are unaffected.
        std::unique_ptr<FileSizeLimit> limit;
        // The source and "OLD RESULT" are already on disk by now; under the limit, a source over
        // 300 bytes could not be written.
        if (c.writesFail) limit = std::make_unique<FileSizeLimit>(300);
        EXPECT_FALSE(Run(dir / "src.jpg", dst));
    }
    if (c.missingFolder)
        EXPECT_FALSE(FileExists(folder));
    else
        EXPECT_EQ(ReadBytes(dst), Bytes({'O', 'L', 'D', ' ', 'R', 'E', 'S', 'U', 'L', 'T'}));
    if (!c.missingFolder) {
        EXPECT_EQ(StagingLeftovers(folder), std::vector<std::string>{});
    }
}

// The flags after each name are app1, writesFail, textSource and missingFolder, in that order.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    testing::Values(FailureCase{"SourceDoesNotDecode", false, false, true, false},
                    FailureCase{"DirectFolderMissing", false, false, false, true},
                    FailureCase{"App1FolderMissing", true, false, false, true},
                    FailureCase{"DirectEncodingFails", false, true, false, false},
                    FailureCase{"App1WriteFails", true, true, false, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProcessFileTest, AFolderUnderTheOldStagingNameIsNeverRemoved) {
    WriteJpeg(dir / "src.jpg", JpegRecipe{});
    // A folder cannot be opened for writing as a file, so success also shows that the run does not
    // depend on this name.
    MakeDir(OldStagingName(dir / "dst.jpg"));
    EXPECT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
    EXPECT_TRUE(FileExists(OldStagingName(dir / "dst.jpg")));
}

TEST_F(ProcessFileTest, RewritingInPlaceNeverDamagesTheSource) {
    JpegRecipe recipe;
    recipe.quality = 100;
    WriteJpeg(dir / "photo.jpg", recipe);
    // Taken before the run, because afterwards the source's bytes are gone and the expectation
    // could not be computed from them.
    const Bytes fresh = FreshEncoding(dir / "photo.jpg", 80);
    ASSERT_TRUE(Run(dir / "photo.jpg", dir / "photo.jpg"));
    EXPECT_EQ(ReadBytes(dir / "photo.jpg"), fresh);

    // A source that fails leaves itself untouched.
    WriteText(dir / "note.jpg", "text");
    EXPECT_FALSE(Run(dir / "note.jpg", dir / "note.jpg"));
    EXPECT_EQ(ReadBytes(dir / "note.jpg"), Bytes({'t', 'e', 'x', 't'}));
}

TEST(FileStamps, StampAndCopyFollowTheSourceTime) {
    TempDir dir;
    const CJpegFileUtil util;
    WriteText(dir / "src", "source bytes");
    WriteText(dir / "dst", "other");
    // The access time and the modification time, in the order utimensat expects.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src").c_str(), old, 0), 0);

    EXPECT_TRUE(util.StampFileTime(dir / "src", dir / "dst"));
    EXPECT_EQ(ModTime(dir / "dst"), 1000000000);
    EXPECT_FALSE(util.StampFileTime(dir / "missing", dir / "dst"));
    // An absent destination still counts as success, but must not be created by the stamping.
    EXPECT_TRUE(util.StampFileTime(dir / "src", dir / "absent"));
    EXPECT_FALSE(FileExists(dir / "absent"));

    ASSERT_TRUE(util.CopyFileStamped(dir / "src", dir / "copy"));
    EXPECT_EQ(ReadBytes(dir / "copy"), ReadBytes(dir / "src"));
    EXPECT_EQ(ModTime(dir / "copy"), 1000000000);
    EXPECT_FALSE(util.CopyFileStamped(dir / "missing", dir / "copy2"));
    // A failed copy leaves no empty or partial file behind.
    EXPECT_FALSE(FileExists(dir / "copy2"));

    // "source bytes" is 12 characters long; a missing file gives -1, which keeps it distinct from
    // an empty one.
    EXPECT_EQ(util.QueryFileSize(dir / "src"), 12);
    EXPECT_EQ(util.QueryFileSize(dir / "missing"), -1);
    long long seconds = 0;
    EXPECT_TRUE(util.QueryModTime(dir / "src", seconds));
    EXPECT_EQ(seconds, 1000000000);
    EXPECT_FALSE(util.QueryModTime(dir / "missing", seconds));

    // A time after 2038 survives the round trip.
    const timespec late[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100-01-01
    // 4102444800 is above 2147483647, the largest signed 32-bit value, so a time narrowed to 32
    // bits anywhere on the way would fail the check.
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src").c_str(), late, 0), 0);
    EXPECT_TRUE(util.StampFileTime(dir / "src", dir / "dst"));
    EXPECT_EQ(ModTime(dir / "dst"), 4102444800);
}

}  // namespace

namespace {

struct ResizeCase {
    int width, height;
    unsigned limit;
    int newWidth, newHeight;  // 0: the file fails
};

// "4000x3000To1024": the source's size and the limit.
std::string CaseName(const ResizeCase& c) {
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "To" +
           std::to_string(c.limit);
}

void PrintTo(const ResizeCase& c, std::ostream* os) {
    *os << CaseName(c);
}

// The expected sizes follow from scaling the longer side to the limit and the other in proportion:
// 4000x3000 at 1024 gives 3000 x 1024 / 4000 = 768.
class ResizeStage : public ProcessFileTest, public testing::WithParamInterface<ResizeCase> {};

TEST_P(ResizeStage, BringsTheLongerSideToTheLimit) {
    const ResizeCase& c = GetParam();
    JpegRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    WriteJpeg(dir / "src.jpg", recipe);
    host.m_bResize = true;
    host.m_nSizeLimit = c.limit;
    const bool ok = Run(dir / "src.jpg", dir / "dst.jpg");
    // Checked before the early return, so it covers the cases that are meant to fail as well.
    ExpectNoLeftovers(dir / "dst.jpg");
    if (c.newWidth == 0) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(FileExists(dir / "dst.jpg"));
        return;
    }
    ASSERT_TRUE(ok);
    const DecodedJpeg result = DecodeJpeg(ReadBytes(dir / "dst.jpg"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.width, c.newWidth);
    EXPECT_EQ(result.height, c.newHeight);
}

// 1000x1000 is enlarged to 1024, so the limit is a target and not just a maximum. 100x7 at 64
// gives 4.48, hence 4 rows. 5000x3 at 1024 gives about 0.6 of a row, less than one pixel, and the
// file must fail. A limit of 0 fails too.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizeStage,
                         testing::Values(ResizeCase{4000, 3000, 1024, 1024, 768},
                                         ResizeCase{3000, 4000, 1024, 768, 1024},
                                         ResizeCase{1000, 1000, 1024, 1024, 1024},
                                         ResizeCase{100, 7, 64, 64, 4},
                                         ResizeCase{5000, 3, 1024, 0, 0},
                                         ResizeCase{64, 48, 0, 0, 0},
                                         // As a signed 32-bit number this limit is negative.
                                         ResizeCase{64, 48, 4294967295u, 0, 0}),
                         [](const auto& param) { return CaseName(param.param); });

TEST_F(ProcessFileTest, ResizeOrRotationKeepTheFreshEncodingEvenWhenLarger) {
    const JpegRecipe recipe = SmallSource();  // its re-encoding grows
    WriteJpeg(dir / "src.jpg", recipe);
    const long long sourceSize = static_cast<long long>(ReadBytes(dir / "src.jpg").size());
    struct {
        bool resize;
        int rotation;
    } cases[] = {{true, 0}, {false, 1}, {false, 2}, {false, 3}, {true, 1}};
    // The host keeps its options between rounds, so each round sets both resize and rotation anew.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.resize) + "/" + std::to_string(c.rotation));
        host.m_bResize = c.resize;
        host.m_nSizeLimit = static_cast<unsigned>(recipe.width);  // same size: an exact copy
        host.rotation = c.rotation;
        ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
        // Without resizing or rotation a smaller source would be kept, as KeepSmaller shows. Here
        // that would discard the requested change, so the larger encoding has to stand.
        EXPECT_GT(static_cast<long long>(ReadBytes(dir / "dst.jpg").size()), sourceSize);
        const DecodedJpeg result = DecodeJpeg(ReadBytes(dir / "dst.jpg"));
        // One and three quarter turns swap the sides, 96x64 becoming 64x96; two quarter turns keep
        // them.
        const bool quarter = c.rotation == 1 || c.rotation == 3;
        EXPECT_EQ(result.width, quarter ? recipe.height : recipe.width);
        EXPECT_EQ(result.height, quarter ? recipe.width : recipe.height);
    }
}

TEST_F(ProcessFileTest, RotationTurnsThePixelsOfTheDecodedPicture) {
    // Lossless checks need a picture that survives a re-encode exactly: a
    // grayscale picture of flat 8x8 blocks at quality 100.
    const int width = 32, height = 16;
    // The eight blocks get the distinct values 0, 60, 120, 180 and 20, 80, 140, 200, all within a
    // byte, so a block that lands in the wrong place shows up.
    Bytes pixels(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[y * width + x] = static_cast<unsigned char>((x / 8) * 60 + (y / 8) * 20);
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.components = 1;
    recipe.inSpace = JCS_GRAYSCALE;
    recipe.quality = 100;
    WriteJpeg(dir / "src.jpg", recipe, pixels);
    // The output needs quality 100 as well; otherwise its own quantization would add differences
    // unrelated to the rotation.
    host.m_nQuality = 100;
    host.rotation = 1;
    ASSERT_TRUE(Run(dir / "src.jpg", dir / "dst.jpg"));
    const DecodedJpeg source = DecodeJpeg(ReadBytes(dir / "src.jpg"));
    const DecodedJpeg turned = DecodeJpeg(ReadBytes(dir / "dst.jpg"));
    ASSERT_TRUE(turned.ok);
    ASSERT_EQ(turned.width, height);
    ASSERT_EQ(turned.height, width);
    // Clockwise: destination (x', y') comes from source (y', H - 1 - x').
    int off = 0;
    // Counts the pixels that differ by more than 2, a margin for rounding in the two encodings.
    // For example, the turned picture's top-left pixel (0, 0) comes from source (0, 15), the
    // bottom-left corner.
    for (int y = 0; y < turned.height; ++y)
        for (int x = 0; x < turned.width; ++x)
            off += std::abs(turned.pixels[y * turned.width + x] -
                            source.pixels[(height - 1 - x) * width + y]) > 2;
    EXPECT_EQ(off, 0);
}

}  // namespace
