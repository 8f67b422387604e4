/*
 * Checks how a list of marker segments is spliced into an encoded JPEG: the SOI comes first, then
 * the carried segments, then the rest of the encoded file without its own APP1 segments. Expected
 * bytes are built by hand from small byte helpers and compared with what the in-memory composer
 * and the path, stream and descriptor overloads produce. The parameterised cases cover lists that
 * succeed, and the plain tests cover odd encoded files, refused lists, input that is no JPEG and a
 * full device. Failures are checked by their reason text and by which files are left behind.
 */
#include "fileio/UniqueFile.h"
#include "jpegfile/SegmentWriter.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace korvane;

namespace {

using Segments = std::vector<JpegSegment>;

const Bytes kSoi = {0xFF, 0xD8};

// Builds the expected bytes of the list by joining the segments in list order with nothing between
// them; an empty list gives no bytes.
Bytes Encode(const Segments& segments) {
    Bytes all;
    for (const JpegSegment& s : segments)
        all = Cat({all, Segment(s.marker, s.payload)});
    return all;
}

// Drops the two SOI bytes without looking at them, so the input must hold at least two bytes.
Bytes Tail(const Bytes& bytes) {
    return Bytes(bytes.begin() + 2, bytes.end());
}

// A freshly encoded file, as the encoder writes it (JFIF APP0 and all).
Bytes Encoded() {
    JpegRecipe recipe;
    // Neither side is a multiple of 8 (37 = 4 * 8 + 5, 21 = 2 * 8 + 5), so the picture also has
    // partly filled blocks at its right and bottom edges.
    recipe.width = 37;
    recipe.height = 21;
    recipe.optimize = true;
    return MakeJpeg(recipe);
}

struct ListCase {
    // Also becomes the suffix of the test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    std::string name;
    Segments segments;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ListCase> AllListCases() {
    const JpegSegment exif{0xE1, Cat({{'E', 'x', 'i', 'f', 0, 0}, Filler(300)})};
    // The largest payload a segment can hold: 12 identifier bytes with their NUL and the two bytes
    // 1, 1 make 14, and the filler brings it to 65533. The length field counts its own two bytes,
    // so it reads 65535, the 16-bit maximum.
    const JpegSegment icc{0xE2,
                          Cat({{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1},
                               Filler(65533 - 14)})};
    return {
        {"Nothing", {}},
        {"OneApp1", {exif}},
        {"App1AndLargestIcc", {exif, icc}},
        {"IccWithoutApp1", {icc}},
        {"EveryKind",
         {exif, icc, {0xE1, Filler(5)}, {0xED, Filler(9)}, {0xEF, {}}, {0xFE, {'h', 'i'}}}},
    };
}

class ListCases : public ::testing::TestWithParam<ListCase> {};

// The result is SOI, the segments, then the encoded file after its SOI, and it
// decodes to the encoded file's pixels; all three ways of naming the files
// give the same bytes.
TEST_P(ListCases, ResultIsSoiSegmentsAndTheEncodedFile) {
    const Segments& segments = GetParam().segments;
    const Bytes encoded = Encoded();
    const Bytes expected = Cat({kSoi, Encode(segments), Tail(encoded)});
    TempDir dir;
    const std::string encodedPath = dir / "encoded", resultPath = dir / "result.jpg";
    WriteBytes(encodedPath, encoded);
    std::string reason;

    {
        SCOPED_TRACE("memory");
        Bytes composed = {9, 9, 9};  // whatever stood there goes
        ASSERT_TRUE(ComposeWithSegments(encoded.data(), encoded.size(), segments, composed, reason))
            << reason;
        EXPECT_EQ(composed, expected);
    }

    // On success the path overload leaves the encoded file in place and unchanged; the later
    // blocks open it again.
    ASSERT_TRUE(WriteWithSegments(encodedPath, resultPath, segments, reason)) << reason;
    EXPECT_EQ(ReadBytes(resultPath), expected);
    EXPECT_EQ(ReadBytes(encodedPath), encoded);
    const DecodedJpeg fromEncoded = DecodeJpeg(encoded), fromResult = DecodeJpeg(expected);
    ASSERT_TRUE(fromResult.ok);
    EXPECT_EQ(fromResult.pixels, fromEncoded.pixels);

    {
        SCOPED_TRACE("streams");
        UniqueFile in(std::fopen(encodedPath.c_str(), "rb"));
        // The stream stays open while the result is read back below, so the bytes must have left
        // its buffer by the time the call returns.
        UniqueFile out(std::fopen(resultPath.c_str(), "wb"));
        // The encoded stream is read from its start wherever it stands.
        std::fseek(in.get(), 0, SEEK_END);
        ASSERT_TRUE(WriteWithSegments(in.get(), out.get(), segments, reason)) << reason;
        EXPECT_EQ(ReadBytes(resultPath), expected);
    }
    {
        SCOPED_TRACE("descriptors");
        const int in = ::open(encodedPath.c_str(), O_RDONLY);
        // O_EXCL fails on an existing file, hence a new name and not the result path, which the
        // blocks above have already written.
        const int out =
            ::open((dir / "staged").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        ASSERT_TRUE(WriteWithSegments(in, out, segments, reason)) << reason;
        // Both descriptors are still the caller's, open and usable.
        EXPECT_NE(::fcntl(in, F_GETFD), -1);
        // The extra byte must land right behind the result, which shows that the descriptor's
        // offset was left at the end of the written bytes.
        EXPECT_EQ(::write(out, "Z", 1), 1);
        ::close(in);
        ::close(out);
        EXPECT_EQ(ReadBytes(dir / "staged"), Cat({expected, {'Z'}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListCases, ::testing::ValuesIn(AllListCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The encoded file's own APP1 segments give way to the carried ones.
TEST(SegmentWriterTest, EncodedFilesApp1SegmentsAreLeftOut) {
    const Bytes body = Tail(Encoded());
    const Bytes ownApp1 = Segment(0xE1, Filler(20));
    TempDir dir;
    WriteBytes(dir / "encoded", Cat({kSoi, ownApp1, body}));
    const Segments carried = {{0xE1, {1, 2, 3}}};
    std::string reason;
    ASSERT_TRUE(WriteWithSegments(dir / "encoded", dir / "result", carried, reason));
    EXPECT_EQ(ReadBytes(dir / "result"), Cat({kSoi, Encode(carried), body}));
}

// The splice rule for hand-made encoded files: own APP1 segments left out,
// image data and the tail behind EOI copied, cut files copied as far as they
// go. The file overloads give the same bytes, being calls of the composer.
TEST(SegmentWriterTest, ComposerSplicesEveryShapeOfEncodedFile) {
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    const Bytes dqt = Segment(0xDB, Filler(65, 0x44));
    const Bytes app0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    const Bytes ownApp1 = Segment(0xE1, Filler(30));
    // Entropy-coded data with two traps: FF 00 is a stuffed byte, and FF E1 00 04 looks like an
    // APP1 segment. Both must be copied, because segments are no longer filtered once the scan has
    // begun.
    const Bytes entropy = {0x12, 0xFF, 0x00, 0xFF, 0xE1, 0x00, 0x04, 0xFF, 0xD9};
    const Segments carried = {{0xE1, Filler(12, 0x21)}, {0xE2, Filler(40, 0x31)}, {0xFE, {'c'}}};
    struct Shape {
        const char* name;
        // The bytes expected behind the carried segments, written out by hand for each shape.
        Bytes encoded, afterSoi;
    };
    // The cut shapes fix what survives. In CutInsideBody the length 0x0043 promises 65 payload
    // bytes but one is there, and it is kept. With only half a length, or a length below 2, just
    // the marker FF C4 stays; in LengthBelowTwo the table behind it is lost too, as the next
    // segment cannot be found. In RawTail 0x12 starts no marker, so everything from there on is
    // copied as it stands. A cut APP1 is left out whole.
    const Shape shapes[] = {
        {"Typical", Cat({kSoi, app0, dqt, sos, entropy}), Cat({app0, dqt, sos, entropy})},
        {"OwnApp1Twice", Cat({kSoi, ownApp1, app0, ownApp1, dqt, sos, entropy}),
         Cat({app0, dqt, sos, entropy})},
        {"TailBehindEoi", Cat({kSoi, dqt, sos, entropy, Filler(9)}),
         Cat({dqt, sos, entropy, Filler(9)})},
        {"SoiOnly", kSoi, {}},
        {"RawTail", Cat({kSoi, {0x12, 0x34}, dqt}), Cat({{0x12, 0x34}, dqt})},
        {"CutInsideBody",
         Cat({kSoi, {0xFF, 0xDB, 0x00, 0x43, 0x01}}),
         {0xFF, 0xDB, 0x00, 0x43, 0x01}},
        {"CutInsideLength", Cat({kSoi, dqt, {0xFF, 0xC4, 0x01}}), Cat({dqt, {0xFF, 0xC4}})},
        {"LengthBelowTwo", Cat({kSoi, dqt, {0xFF, 0xC4, 0x00, 0x01}, dqt}),
         Cat({dqt, {0xFF, 0xC4}})},
        {"CutInsideOwnApp1", Cat({kSoi, dqt, {0xFF, 0xE1, 0x01, 0x00, 0x45}}), dqt},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const Bytes expected = Cat({kSoi, Encode(carried), shape.afterSoi});
        Bytes composed;
        std::string reason;
        ASSERT_TRUE(ComposeWithSegments(shape.encoded.data(), shape.encoded.size(), carried,
                                        composed, reason))
            << reason;
        EXPECT_EQ(composed, expected);
        TempDir dir;
        WriteBytes(dir / "encoded", shape.encoded);
        ASSERT_TRUE(WriteWithSegments(dir / "encoded", dir / "result", carried, reason)) << reason;
        EXPECT_EQ(ReadBytes(dir / "result"), expected);
    }
}

TEST(SegmentWriterTest, ComposerRefusesWhatItCannotBuild) {
    const Bytes encoded = Encoded();
    std::string reason;
    // Starts filled, so the check for emptiness shows that a refusal clears the output.
    Bytes out = {1, 2, 3};
    EXPECT_FALSE(ComposeWithSegments(encoded.data(), encoded.size(),
                                     Segments{{0xE1, {}}, {0xDB, Filler(65)}}, out, reason));
    EXPECT_EQ(reason, "only APPn and COM segments are carried");
    EXPECT_TRUE(out.empty());
    // One byte over the limit: 65534 + 2 = 65536 does not fit the 16-bit length field.
    EXPECT_FALSE(ComposeWithSegments(encoded.data(), encoded.size(),
                                     Segments{{0xE2, Filler(65534)}}, out, reason));
    EXPECT_EQ(reason, "a segment payload larger than 65533 bytes");
    // No bytes, half an SOI, the two bytes swapped, and a different marker (EOI).
    for (const Bytes& notJpeg : {Bytes{}, Bytes{0xFF}, Bytes{0xD8, 0xFF}, Bytes{0xFF, 0xD9}}) {
        out = {1};
        EXPECT_FALSE(ComposeWithSegments(notJpeg.data(), notJpeg.size(), Segments{}, out, reason));
        EXPECT_EQ(reason, "the encoded file does not begin with SOI");
        EXPECT_TRUE(out.empty());
    }
    // A null pointer must be refused even when the size claims ten bytes.
    EXPECT_FALSE(ComposeWithSegments(nullptr, 10, Segments{}, out, reason));
}

TEST(SegmentWriterTest, ListThatCannotBeWrittenIsRefusedBeforeAnyFileIsTouched) {
    struct RefusedCase {
        const char* name;
        JpegSegment segment;
    };
    // The bad segment stands second, behind a valid one, so the whole list has to be checked
    // before the first write.
    for (const RefusedCase& c :
         {RefusedCase{"PayloadTooLarge", {0xE1, Filler(65534)}},
          RefusedCase{"QuantisationTable", {0xDB, Filler(65)}},
          RefusedCase{"StartOfScan", {0xDA, Filler(6)}}, RefusedCase{"NoMarker", {0x00, {}}}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteBytes(dir / "encoded", Encoded());
        WriteBytes(dir / "result", {7});
        std::string reason;
        EXPECT_FALSE(WriteWithSegments(dir / "encoded", dir / "result",
                                       Segments{{0xE1, {}}, c.segment}, reason));
        EXPECT_FALSE(reason.empty());
        // The old content is still there, so the result was neither truncated nor removed.
        EXPECT_EQ(ReadBytes(dir / "result"), Bytes({7}));
        EXPECT_TRUE(FileExists(dir / "encoded"));
    }
}

TEST(SegmentWriterTest, EncodedFileThatIsNoJpegFails) {
    TempDir dir;
    std::string reason;
    {
        SCOPED_TRACE("paths: both files go");
        WriteBytes(dir / "encoded", {0x89, 'P', 'N', 'G'});
        EXPECT_FALSE(WriteWithSegments(dir / "encoded", dir / "result", Segments{}, reason));
        EXPECT_EQ(reason, "the encoded file does not begin with SOI");
        EXPECT_FALSE(FileExists(dir / "result"));
        EXPECT_FALSE(FileExists(dir / "encoded"));
    }
    {
        SCOPED_TRACE("streams: the caller's files stay");
        // Written again because the failed path-based call above removed it.
        WriteBytes(dir / "encoded", {0xFF});
        UniqueFile in(std::fopen((dir / "encoded").c_str(), "rb"));
        UniqueFile out(std::fopen((dir / "result").c_str(), "wb"));
        EXPECT_FALSE(WriteWithSegments(in.get(), out.get(), Segments{}, reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_TRUE(FileExists(dir / "encoded"));
    }
    EXPECT_FALSE(WriteWithSegments(dir / "missing", dir / "result", Segments{}, reason));
    EXPECT_EQ(reason, "the encoded file cannot be opened");
}

// A full disk: every overload notices that the bytes did not land.
TEST(SegmentWriterTest, WriteThatDoesNotLandFails) {
    // Writes to /dev/full fail as on a disk with no space left.
    if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    TempDir dir;
    WriteBytes(dir / "encoded", Encoded());
    const Segments segments = {{0xE1, Filler(100)}};
    std::string reason;
    // Through a link, since the failed path-based write removes its result.
    std::filesystem::create_symlink("/dev/full", dir / "result");
    EXPECT_FALSE(WriteWithSegments(dir / "encoded", dir / "result", segments, reason));
    EXPECT_EQ(reason, "the result cannot be written in full");
    // The link itself must be gone: were it still there, it would lead to the existing device.
    EXPECT_FALSE(FileExists(dir / "result"));

    // Written afresh, so the checks below do not depend on what the failed path-based call left.
    WriteBytes(dir / "encoded", Encoded());
    UniqueFile in(std::fopen((dir / "encoded").c_str(), "rb"));
    // A buffered stream can accept small writes and meet the error only when it is flushed, so the
    // overload must flush before it reports success.
    UniqueFile out(std::fopen("/dev/full", "wb"));
    // Cleared so that the same text left from the call before cannot satisfy the next check.
    reason.clear();
    EXPECT_FALSE(WriteWithSegments(in.get(), out.get(), segments, reason));
    EXPECT_EQ(reason, "the result cannot be written in full");

    const int inFd = ::open((dir / "encoded").c_str(), O_RDONLY);
    const int outFd = ::open("/dev/full", O_WRONLY);
    reason.clear();
    EXPECT_FALSE(WriteWithSegments(inFd, outFd, segments, reason));
    EXPECT_EQ(reason, "the result cannot be written in full");
    ::close(inFd);
    ::close(outFd);
}

}  // namespace
