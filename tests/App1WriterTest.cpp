/*
 * Checks the splice of one APP1 segment into an encoded JPEG file through WriteWithApp1, comparing
 * result files byte for byte. A table of small hand-built files covers segment order, image data,
 * raw tails, cuts and bad lengths; the fixture tests add length limits, real encoder output, files
 * that cannot be opened, a failed write and open descriptors. Each expected result is SOI, the
 * carried segment and the bytes listed for the case. Several tests also verify that the input file
 * is unchanged, because it belongs to the caller.
 */
#include "jpegfile/JpegFileUtil.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace korvane;

namespace {

// `from` must not exceed the size; the callers pass 2 to drop the SOI.
Bytes Tail(const Bytes& bytes, size_t from) {
    return Bytes(bytes.begin() + from, bytes.end());
}

// What the result file must hold: SOI, the carried segment, then the
// temporary file's segments (given here without its SOI).
Bytes Expected(const Bytes& payload, const Bytes& afterSoi) {
    return Cat({{0xFF, 0xD8}, Segment(0xE1, payload), afterSoi});
}

// The iterator holds a descriptor of its own while it counts, and that one is included. Both
// counts of a comparison contain it, so only their difference has a meaning.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// The length 8 counts its own two bytes and the six behind them, so the whole header is 10 bytes
// and image data begins right after it.
const Bytes kSosHeader = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const Bytes kApp0 = Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kDqt = Segment(0xDB, Filler(65, 0x44));

class App1Writer : public ::testing::Test {
protected:
    // Replaces the temporary file on every call, so a test can run many inputs through the same
    // two paths.
    bool Write(const Bytes& temp, const Bytes& payload) {
        WriteBytes(m_temp, temp);
        return m_util.WriteWithApp1(m_temp, m_dst, payload.data(),
                                    static_cast<int>(payload.size()));
    }

    // Has to be declared ahead of the two paths: members are initialised in declaration order, and
    // both paths are built from it.
    TempDir m_dir;
    const std::string m_temp = m_dir / "tempfileforkorvane";
    const std::string m_dst = m_dir / "result.jpg";
    CJpegFileUtil m_util;
};

struct SpliceCase {
    std::string name;
    Bytes temp;
    Bytes afterSoi;  // what follows the carried segment in the result
};

// A failing case shows its name instead of its bytes.
void PrintTo(const SpliceCase& c, std::ostream* os) {
    *os << c.name;
}

// The table feeds both the parameterised splice test and the descriptor test, so a row added here
// is covered by both.
std::vector<SpliceCase> AllSpliceCases() {
    // Holds a stuffed FF 00 and the restart marker FF D0, which occur in ordinary image data and
    // have to come through unchanged.
    const Bytes entropy = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78};
    // FF E1 00 04 looks like a short APP1 segment and FF D9 like the end of the image. A walk that
    // went on behind SOS would drop or cut these bytes.
    const Bytes markerLikeEntropy = {0xFF, 0x00, 0xFF, 0xE1, 0x00, 0x04, 0xFF, 0xD9, 0x00};
    const Bytes ownApp1 = Segment(0xE1, Cat({{'E', 'x', 'i', 'f', 0, 0}, Filler(40)}));
    // 65533 bytes plus the two of the length field make 65535, the most a 16-bit length can
    // express.
    const Bytes bigComment = Segment(0xFE, Filler(65533, 0x55));
    const Bytes bigTail = Filler(100000, 0x66);
    return {
        {"Typical", Cat({kSoi, kApp0, kDqt, kSosHeader, entropy, kEoi}),
         Cat({kApp0, kDqt, kSosHeader, entropy, kEoi})},
        {"SoiOnly", kSoi, {}},
        // The temporary file's own APP1 segments ahead of SOS are left out.
        {"OwnApp1First", Cat({kSoi, ownApp1, kApp0, kDqt, kSosHeader, entropy, kEoi}),
         Cat({kApp0, kDqt, kSosHeader, entropy, kEoi})},
        {"OwnApp1Twice", Cat({kSoi, kApp0, ownApp1, kDqt, ownApp1, kSosHeader, entropy, kEoi}),
         Cat({kApp0, kDqt, kSosHeader, entropy, kEoi})},
        {"EmptyOwnApp1", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x02}, kDqt, kSosHeader, entropy}),
         Cat({kDqt, kSosHeader, entropy})},
        // Behind SOS everything is image data, APP1-looking bytes included.
        {"EntropyLooksLikeMarkers", Cat({kSoi, kApp0, kSosHeader, markerLikeEntropy, kEoi}),
         Cat({kApp0, kSosHeader, markerLikeEntropy, kEoi})},
        {"App1AfterImageData", Cat({kSoi, kSosHeader, entropy, kEoi, ownApp1}),
         Cat({kSosHeader, entropy, kEoi, ownApp1})},
        {"BytesBehindEoi", Cat({kSoi, kDqt, kSosHeader, entropy, kEoi, Filler(77)}),
         Cat({kDqt, kSosHeader, entropy, kEoi, Filler(77)})},
        {"SosHeaderIsLastThing", Cat({kSoi, kDqt, kSosHeader}), Cat({kDqt, kSosHeader})},
        // A byte that is no marker prefix starts the raw tail at once.
        {"RawTailAfterSoi", Cat({kSoi, {0x12, 0x34}, kDqt}), Cat({{0x12, 0x34}, kDqt})},
        {"RawTailAfterSegment", Cat({kSoi, kDqt, {0x00, 0xFF, 0xD9}}),
         Cat({kDqt, {0x00, 0xFF, 0xD9}})},
        {"OddByteAtEnd", Cat({kSoi, kDqt, {0xFF}}), kDqt},
        // Bodies and tails larger than any copy buffer.
        {"LargestSegmentBody", Cat({kSoi, bigComment, kSosHeader, entropy}),
         Cat({bigComment, kSosHeader, entropy})},
        {"LargeRawTail", Cat({kSoi, kSosHeader, bigTail}), Cat({kSosHeader, bigTail})},
        // Cut files: the copy ends with what was read, nothing more.
        {"CutAfterMarker", Cat({kSoi, kDqt, {0xFF, 0xC4}}), Cat({kDqt, {0xFF, 0xC4}})},
        {"CutInsideLength", Cat({kSoi, kDqt, {0xFF, 0xC4, 0x01}}), Cat({kDqt, {0xFF, 0xC4}})},
        {"CutInsideBody",
         Cat({kSoi, {0xFF, 0xDB, 0x00, 0x43, 0x01, 0x02, 0x03}}),
         {0xFF, 0xDB, 0x00, 0x43, 0x01, 0x02, 0x03}},
        {"CutInsideSosHeader",
         Cat({kSoi, {0xFF, 0xDA, 0x00, 0x08, 0x01}}),
         {0xFF, 0xDA, 0x00, 0x08, 0x01}},
        {"CutInsideOwnApp1", Cat({kSoi, kDqt, {0xFF, 0xE1, 0x01, 0x00, 0x45, 0x78}}), kDqt},
        {"CutInsideOwnApp1Length", Cat({kSoi, kDqt, {0xFF, 0xE1, 0x01}}), kDqt},
        // Lengths below 2 end the copy; the bad length is not written.
        {"LengthZero", Cat({kSoi, kDqt, {0xFF, 0xC4, 0x00, 0x00}, kDqt}),
         Cat({kDqt, {0xFF, 0xC4}})},
        {"LengthOne", Cat({kSoi, kDqt, {0xFF, 0xC4, 0x00, 0x01}, kDqt}), Cat({kDqt, {0xFF, 0xC4}})},
        {"OwnApp1LengthZero", Cat({kSoi, kDqt, {0xFF, 0xE1, 0x00, 0x00}, kDqt}), kDqt},
        {"OwnApp1LengthOne", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, kDqt}), {}},
    };
}

class SpliceCases : public ::testing::TestWithParam<SpliceCase> {};

// Every row is a success for the writer, cut files and bad lengths included; what differs is how
// much of the input follows the carried segment.
TEST_P(SpliceCases, ResultIsSoiApp1AndTheOtherSegments) {
    const SpliceCase& c = GetParam();
    TempDir dir;
    const std::string temp = dir / "temp", dst = dir / "result.jpg";
    WriteBytes(temp, c.temp);
    const Bytes payload = Cat({{'E', 'x', 'i', 'f', 0, 0}, Filler(20, 0x77)});
    const CJpegFileUtil util;
    ASSERT_TRUE(util.WriteWithApp1(temp, dst, payload.data(), static_cast<int>(payload.size())));
    EXPECT_EQ(ReadBytes(dst), Expected(payload, c.afterSoi));
    // The temporary file is the caller's to remove.
    EXPECT_EQ(ReadBytes(temp), c.temp);
}

// The row's name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(TempFiles, SpliceCases, ::testing::ValuesIn(AllSpliceCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// The field holds payload plus 2: 1000 gives 1002, which is 03 EA, and 65533 gives 65535, which is
// FF FF. The rows include both ends of the allowed range.
TEST_F(App1Writer, LengthFieldCountsItselfAndThePayload) {
    struct LengthCase {
        size_t payload;
        unsigned char high, low;
    };
    const Bytes temp = Cat({kSoi, kApp0, kDqt, kSosHeader, {0x12, 0x34}, kEoi});
    for (const LengthCase c : {LengthCase{0, 0x00, 0x02}, LengthCase{1, 0x00, 0x03},
                               LengthCase{1000, 0x03, 0xEA}, LengthCase{65533, 0xFF, 0xFF}}) {
        SCOPED_TRACE(c.payload);
        const Bytes payload = Filler(c.payload, 0x21);
        ASSERT_TRUE(Write(temp, payload));
        const Bytes result = ReadBytes(m_dst);
        // Stops here if the result is too short, since the next lines take its first six bytes.
        ASSERT_GE(result.size(), 6u);
        EXPECT_EQ(Bytes(result.begin(), result.begin() + 6),
                  Bytes({0xFF, 0xD8, 0xFF, 0xE1, c.high, c.low}));
        // The six header bytes were checked above, so they are reused here and the comparison is
        // about the payload and the tail.
        EXPECT_EQ(result, Cat({Bytes(result.begin(), result.begin() + 6), payload, Tail(temp, 2)}));
    }
}

// With length 0 the pointer may be null; the result still carries a segment, with length field 2
// and no body.
TEST_F(App1Writer, EmptyPayloadMayBeNull) {
    const Bytes temp = Cat({kSoi, kDqt, kSosHeader, {0x12}, kEoi});
    WriteBytes(m_temp, temp);
    ASSERT_TRUE(m_util.WriteWithApp1(m_temp, m_dst, nullptr, 0));
    EXPECT_EQ(ReadBytes(m_dst), Cat({{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02}, Tail(temp, 2)}));
}

TEST_F(App1Writer, RebuildsAnExistingResultFromScratch) {
    // The old content is far longer than the new result, so bytes left over from it would show at
    // the end.
    WriteBytes(m_dst, Filler(5000));
    const Bytes temp = Cat({kSoi, kDqt, kSosHeader, {0x12}, kEoi});
    ASSERT_TRUE(Write(temp, {0x01}));
    EXPECT_EQ(ReadBytes(m_dst), Expected({0x01}, Tail(temp, 2)));
}

// The encoder's own files: the result is exactly SOI, the carried segment and
// the temporary file from its third byte on, and it decodes to the same pixels.
TEST_F(App1Writer, EncoderOutputIsCarriedByteForByte) {
    // The last field is the marker expected behind the carried segment: libjpeg starts gray and
    // YCbCr files with the JFIF APP0 and CMYK files with the Adobe APP14.
    struct EncoderCase {
        int components;
        J_COLOR_SPACE space;
        unsigned char markerAfterPayload;
    };
    const Bytes payload = Cat({{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42}, Filler(2000, 0x13)});
    for (const EncoderCase c : {EncoderCase{1, JCS_GRAYSCALE, 0xE0}, EncoderCase{3, JCS_RGB, 0xE0},
                                EncoderCase{4, JCS_CMYK, 0xEE}}) {
        SCOPED_TRACE(c.components);
        JpegRecipe recipe;
        // 97 and 61 are no multiples of 8, so the picture has partly filled blocks at its right
        // and bottom edges.
        recipe.width = 97;
        recipe.height = 61;
        recipe.components = c.components;
        recipe.inSpace = c.space;
        recipe.optimize = true;
        const Bytes temp = MakeJpeg(recipe);
        ASSERT_TRUE(Write(temp, payload));

        const Bytes result = ReadBytes(m_dst);
        // The 4 extra bytes are the marker and the length field; the SOI is already counted in the
        // temporary file.
        EXPECT_EQ(result.size(), temp.size() + payload.size() + 4);
        EXPECT_EQ(result, Expected(payload, Tail(temp, 2)));
        ASSERT_GT(result.size(), payload.size() + 8);
        // SOI, marker and length take 6 bytes and the payload is 10 + 2000, so the next marker has
        // to stand at 2016 and 2017.
        EXPECT_EQ(result[6 + payload.size()], 0xFF);
        EXPECT_EQ(result[7 + payload.size()], c.markerAfterPayload);

        const JpegStructure structure = ParseJpegStructure(result);
        EXPECT_TRUE(structure.valid);
        EXPECT_EQ(structure.app1Count, 1);
        const DecodedJpeg fromTemp = DecodeJpeg(temp), fromResult = DecodeJpeg(result);
        ASSERT_TRUE(fromTemp.ok);
        ASSERT_TRUE(fromResult.ok);
        EXPECT_EQ(fromResult.pixels, fromTemp.pixels);
    }
}

// The writer removes nothing: both files are its caller's, and the result is
// not even opened when the input is no JPEG file.
TEST_F(App1Writer, TempFileThatIsNoJpegFailsAndLeavesTheResultAlone) {
    // The inputs are an empty file, half an SOI, a missing first byte, EOI ahead of SOI, an SOI
    // that comes one byte late, and another file format.
    for (const Bytes& temp : std::vector<Bytes>{
             {},
             {0xFF},
             {0xD8, 0xFF, 0xE0, 0x00, 0x02},
             {0xFF, 0xD9, 0xFF, 0xD8},
             Cat({{0x00}, kSoi, kDqt}),
             Cat({{0x89, 'P', 'N', 'G'}, Filler(100)}),
         }) {
        SCOPED_TRACE(testing::PrintToString(temp));
        // The two known bytes would be lost if the result were opened for writing before the input
        // had been checked.
        WriteBytes(m_dst, {0x01, 0x02});
        EXPECT_FALSE(Write(temp, Filler(10)));
        EXPECT_EQ(ReadBytes(m_dst), (Bytes{0x01, 0x02}));
        EXPECT_EQ(ReadBytes(m_temp), temp);
    }
}

// A file that cannot be opened: false, and nothing is written into the
// result; neither file is removed.
TEST_F(App1Writer, FileThatCannotBeOpenedWritesNothing) {
    const Bytes payload = Filler(10);
    {
        SCOPED_TRACE("temporary file missing, result absent");
        EXPECT_FALSE(m_util.WriteWithApp1(m_dir / "missing", m_dst, payload.data(), 10));
        EXPECT_FALSE(FileExists(m_dst));
    }
    {
        SCOPED_TRACE("temporary file missing, result present");
        // An existing empty file tells "left alone" apart from "removed", which the block above
        // cannot do.
        WriteBytes(m_dst, {});
        EXPECT_FALSE(m_util.WriteWithApp1(m_dir / "missing", m_dst, payload.data(), 10));
        EXPECT_EQ(ReadBytes(m_dst), Bytes());
    }
    {
        SCOPED_TRACE("result folder missing");
        const Bytes temp = Cat({kSoi, kDqt});
        WriteBytes(m_temp, temp);
        EXPECT_FALSE(
            m_util.WriteWithApp1(m_temp, m_dir / "no/such/result.jpg", payload.data(), 10));
        EXPECT_EQ(ReadBytes(m_temp), temp);
    }
    {
        SCOPED_TRACE("result is a folder");
        MakeDir(m_dir / "folder.jpg");
        // m_temp still holds the valid file from the block before, so the folder at the result
        // path is what makes the call fail.
        EXPECT_FALSE(m_util.WriteWithApp1(m_temp, m_dir / "folder.jpg", payload.data(), 10));
        EXPECT_TRUE(std::filesystem::is_directory(m_dir / "folder.jpg"));
    }
}

TEST_F(App1Writer, PayloadOutsideTheSegmentRangeIsRefused) {
    const Bytes temp = Cat({kSoi, kDqt});
    // As long as the larger refused length, so the pointer is valid for the number of bytes the
    // call announces.
    const Bytes big = Filler(65534);
    // 65534 + 2 = 65536 no longer fits in the 16-bit length field; -1 checks the lower side of the
    // signed parameter.
    for (const int length : {-1, 65534}) {
        SCOPED_TRACE(length);
        WriteBytes(m_temp, temp);
        EXPECT_FALSE(m_util.WriteWithApp1(m_temp, m_dst, big.data(), length));
        EXPECT_FALSE(FileExists(m_dst));
        EXPECT_TRUE(FileExists(m_temp));
    }
    // Null is accepted only together with length 0.
    EXPECT_FALSE(m_util.WriteWithApp1(m_temp, m_dst, nullptr, 5));
}

// A result that cannot be written in full (a full disk, here a file size
// limit) is no result: false, and both files are left to the caller.
TEST_F(App1Writer, FailedWriteIsReportedAndLeavesTheFilesToTheCaller) {
    // More than 50000 bytes against a limit of 20000, so the result cannot be completed.
    const Bytes temp = Cat({kSoi, kDqt, kSosHeader, Filler(50000)});
    WriteBytes(m_temp, temp);
    const Bytes payload = Filler(100);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with an
    // error that the writer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process may raise it again up to the
    // unchanged hard limit.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = m_util.WriteWithApp1(m_temp, m_dst, payload.data(), 100);
    // The limit applies to the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    // A partial result may remain; its size is bounded by the limit and its content is not
    // checked.
    EXPECT_LE(ReadBytes(m_dst).size(), 20000u);
    EXPECT_EQ(ReadBytes(m_temp), temp);
}

// The results of the calls are ignored. What counts is that success, an input that is no JPEG, a
// missing input and a result that cannot be created all leave the number of open descriptors as it
// was.
TEST_F(App1Writer, EveryPathClosesItsFiles) {
    const int before = OpenDescriptors();
    const Bytes payload = Filler(10);
    for (const SpliceCase& c : AllSpliceCases())
        Write(c.temp, payload);
    Write({0x00, 0x01}, payload);
    m_util.WriteWithApp1(m_dir / "missing", m_dst, payload.data(), 10);
    WriteBytes(m_temp, kSoi);
    m_util.WriteWithApp1(m_temp, m_dir / "no/such/result.jpg", payload.data(), 10);
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
