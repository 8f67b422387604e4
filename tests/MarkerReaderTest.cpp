/*
 * Checks the search for a JPEG file's first APP1 payload at two levels: by path through
 * ReadApp1Payload, and on an open stream through ReadMarkerPair and FindApp1. A table of hand-made
 * byte strings, each with the expected offset and payload or a refusal, drives the parameterized
 * test and is read again to look for streams left open. Files from the real encoder put the same
 * search through ordinary output. Each test writes its input into a temporary folder of its own.
 */
#include "jpegfile/JpegFileUtil.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace korvane;

namespace {

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
const Bytes kXmp = [] {
    using namespace std::string_literals;
    // The s suffix keeps the zero byte in the middle; built from a plain character pointer, the
    // string would end there and lose the XML part.
    const std::string text = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s;
    return Bytes(text.begin(), text.end());
}();
// SOS header of one component; the entropy-coded data follows it.
const Bytes kSosHeader = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};

// Counts the process's open descriptors through Linux's proc file system. The iterator's own
// descriptor is counted too, which cancels out when two counts are compared.
int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The -1 defaults cannot be a real offset or length, so a value the reader did not set stands out.
struct ReadResult {
    std::optional<Payload> block;
    int offset = -1;
    int length = -1;
};

ReadResult Read(const std::string& path) {
    CJpegFileUtil util;
    ReadResult result;
    result.block = util.ReadApp1Payload(path, result.offset, result.length);
    return result;
}

struct MarkerCase {
    std::string name;
    Bytes file;
    bool found;
    int offset = 0;
    Bytes payload = {};
};

// A failing case shows its name instead of its bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) {
    *os << c.name;
}

// Offsets count from the file's start to the first payload byte. SOI takes 2 bytes, marker and
// length field 4, so a leading APP1 has its payload at 6. Behind app0, which is 4 + 14 = 18 bytes,
// it stands at 2 + 18 + 4 = 24; dqt adds 4 + 65 = 69. A length field counts its own two bytes:
// 65535 leaves 65533 for the payload, and 2 means an empty payload, which is still found.
std::vector<MarkerCase> MarkerCases() {
    const Bytes six = Filler(6, 0x21);
    const Bytes first = Filler(20, 0x31);
    const Bytes second = Filler(30, 0x41);
    const Bytes app0 = Segment(0xE0, Filler(14, 0x51));
    const Bytes dqt = Segment(0xDB, Filler(65, 0x61));
    // Begins with 0x12, so the bytes after the SOS header are no marker and the scan ends there,
    // before an APP1 segment further on.
    const Bytes entropy = {0x12, 0x34, 0xFF, 0x00, 0x56};
    // Entries above the blank line are found, those below it refused. In the EOI case SOI and EOI
    // take 4 bytes, the length field and the two bytes it covers 4 more, and the APP1 header 4,
    // which gives 12. In the SOS case it is 2 + 10 + 4 + 4 = 20.
    return {
        {"Minimal", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, six}), true, 6, six},
        {"AfterApp0", Cat({kSoi, app0, Segment(0xE1, six)}), true, 24, six},
        {"FirstOfTwo", Cat({kSoi, Segment(0xE1, first), Segment(0xE1, second)}), true, 6, first},
        {"NotExifStillReturned", Cat({kSoi, app0, Segment(0xE1, kXmp)}), true, 24, kXmp},
        {"EmptyPayload", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x02}, dqt}), true, 6, {}},
        {"LargestPayload", Cat({kSoi, Segment(0xE1, Filler(65533))}), true, 6, Filler(65533)},
        {"BehindTables", Cat({kSoi, app0, dqt, Segment(0xE1, six)}), true, 24 + 69, six},
        // Standalone markers are read with a length all the same.
        {"EoiTakenWithLength", Cat({kSoi, kEoi, {0x00, 0x04, 0x01, 0x02}, Segment(0xE1, six)}),
         true, 12, six},
        // Fill bytes FF FF are a marker of their own, followed by a length.
        {"FillPairTakenWithLength", Cat({kSoi, {0xFF, 0xFF, 0x00, 0x02}, Segment(0xE1, six)}), true,
         10, six},
        // Entropy data that begins with FF is read on as segments.
        {"EntropyStartingWithMarkerPrefix",
         Cat({kSoi, kSosHeader, {0xFF, 0x00, 0x00, 0x02}, Segment(0xE1, six)}), true, 20, six},

        {"LengthFieldZero", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x00}, six}), false},
        {"LengthFieldOne", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}, six}), false},
        {"OtherSegmentLengthZero", Cat({kSoi, {0xFF, 0xE0, 0x00, 0x00}, Segment(0xE1, six)}),
         false},
        {"OtherSegmentLengthOne", Cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, Segment(0xE1, six)}), false},
        {"SoiOnly", kSoi, false},
        {"Empty", {}, false},
        {"OneByte", {0xFF}, false},
        {"CutAfterMarker", Cat({kSoi, {0xFF, 0xE1}}), false},
        {"CutInsideLengthField", Cat({kSoi, {0xFF, 0xE1, 0x00}}), false},
        {"CutInsidePayload", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Filler(5)}), false},
        {"CutInsideLargePayload", Cat({kSoi, {0xFF, 0xE1, 0xFF, 0xFF}, Filler(60000)}), false},
        {"CutInsideEarlierSegment", Cat({kSoi, app0, {0xFF, 0xDB, 0x00, 0x43, 0x01}}), false},
        {"LengthPastEnd", Cat({kSoi, {0xFF, 0xE0, 0xFF, 0xFF}, Filler(10)}), false},
        {"NoApp1EntropyNotMarker", Cat({kSoi, app0, dqt, kSosHeader, entropy, kEoi}), false},
        {"App1OnlyAfterImageData", Cat({kSoi, app0, kSosHeader, entropy, kEoi, Segment(0xE1, six)}),
         false},
        {"NotMarkerAfterSoi", Cat({kSoi, {0x00, 0xE1, 0x00, 0x08}, six}), false},
        {"StartsWithApp1", Cat({Segment(0xE1, six)}), false},
        {"StartsWithEoi", Cat({kEoi, Segment(0xE1, six)}), false},
        {"StartsWithSwappedSoi", Cat({{0xD8, 0xFF}, Segment(0xE1, six)}), false},
        {"StartsWithOffsetSoi", Cat({{0x00}, kSoi, Segment(0xE1, six)}), false},
    };
}

class MarkerReaderCases : public ::testing::TestWithParam<MarkerCase> {};

// The payload is checked twice: as returned, and cut out of the input at the reported offset, so a
// wrong offset fails even when the returned data is right.
TEST_P(MarkerReaderCases, FindsFirstApp1Payload) {
    const MarkerCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "in.jpg";
    WriteBytes(path, c.file);

    const ReadResult result = Read(path);
    if (!c.found) {
        EXPECT_FALSE(result.block);
        return;
    }
    ASSERT_TRUE(result.block);
    EXPECT_EQ(result.offset, c.offset);
    ASSERT_EQ(result.length, static_cast<int>(c.payload.size()));
    EXPECT_EQ(static_cast<int>(result.block->size()), result.length);
    EXPECT_EQ(*result.block, c.payload);
    // The offset and length describe where the payload stands in the file.
    ASSERT_LE(static_cast<size_t>(c.offset + c.payload.size()), c.file.size());
    EXPECT_EQ(Bytes(c.file.begin() + c.offset, c.file.begin() + c.offset + result.length),
              c.payload);
}

INSTANTIATE_TEST_SUITE_P(Files, MarkerReaderCases, ::testing::ValuesIn(MarkerCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

// Reads the whole table three times, found and refused cases alike, so that a stream left open on
// just one of those paths raises the count. The missing file adds the path where opening fails.
TEST(MarkerReader, EveryPathClosesItsFile) {
    TempDir dir;
    const std::vector<MarkerCase> cases = MarkerCases();
    for (size_t i = 0; i < cases.size(); ++i)
        WriteBytes(dir / std::to_string(i), cases[i].file);

    const int before = OpenDescriptors();
    for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < cases.size(); ++i)
            Read(dir / std::to_string(i));
    Read(dir / "missing");
    EXPECT_EQ(OpenDescriptors(), before);
}

// The missing paths and the empty name cannot be opened at all, while on Linux a folder can be
// opened for reading and fails only at the read. Both ways must end without a payload.
TEST(MarkerReader, PathsThatCannotBeReadGiveNoPayload) {
    TempDir dir;
    MakeDir(dir / "folder.jpg");
    for (const std::string& path :
         {dir / "missing.jpg", dir / "no/such/folder.jpg", dir / "folder.jpg", std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Read(path).block);
    }
}

// The APP1 header is whole and says 6 payload bytes, but just 5 follow. The outputs must therefore
// be set only after the payload has been read in full, not as soon as the segment is found.
TEST(MarkerReader, OutputsStayUntouchedWithoutPayload) {
    TempDir dir;
    WriteBytes(dir / "cut.jpg", Cat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Filler(5)}));
    CJpegFileUtil util;
    int offset = -7;
    int length = -9;
    const std::optional<Payload> block = util.ReadApp1Payload(dir / "cut.jpg", offset, length);
    EXPECT_FALSE(block);
    EXPECT_EQ(offset, -7);
    EXPECT_EQ(length, -9);
}

// The encoder's own files, with the APP1 segments the library writes behind
// its JFIF or Adobe segment: the payload found is the first one, where the
// file holds it.
TEST(MarkerReader, FindsApp1InEncoderOutput) {
    for (const int components : {1, 3, 4}) {
        SCOPED_TRACE(components);
        JpegRecipe recipe;
        recipe.components = components;
        recipe.inSpace = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
        const Bytes first = Cat({{'E', 'x', 'i', 'f', 0, 0}, Filler(300, 0x33)});
        recipe.app1Payloads = {first, kXmp};
        const Bytes file = MakeJpeg(recipe);

        TempDir dir;
        WriteBytes(dir / "in.jpg", file);
        const ReadResult result = Read(dir / "in.jpg");
        ASSERT_TRUE(result.block);
        ASSERT_EQ(result.length, static_cast<int>(first.size()));
        EXPECT_EQ(static_cast<int>(result.block->size()), result.length);
        EXPECT_EQ(*result.block, first);
        // Guards the index below: the marker stands four bytes ahead of the payload, and SOI plus
        // marker and length field make 6 the smallest possible offset.
        ASSERT_GE(result.offset, 6);
        EXPECT_EQ(file[result.offset - 4], 0xFF);
        EXPECT_EQ(file[result.offset - 3], 0xE1);
        EXPECT_EQ(Bytes(file.begin() + result.offset, file.begin() + result.offset + result.length),
                  first);
    }
}

TEST(MarkerReader, EncoderOutputWithoutApp1HasNoPayload) {
    for (const int components : {1, 3, 4}) {
        SCOPED_TRACE(components);
        JpegRecipe recipe;
        recipe.components = components;
        recipe.inSpace = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
        TempDir dir;
        WriteBytes(dir / "in.jpg", MakeJpeg(recipe));
        EXPECT_FALSE(Read(dir / "in.jpg").block);
    }
}

// Gives each test a stream over chosen bytes. m_file is declared after m_dir, so it is destroyed
// first and the stream is closed before the folder object goes.
class StreamTest : public ::testing::Test {
protected:
    // Returns null when the file cannot be opened. The fixture owns the stream: the pointer is
    // good until the next call, where reset closes the previous one, so callers must not close it.
    FILE* Open(const Bytes& bytes) {
        WriteBytes(m_dir / "stream", bytes);
        m_file.reset(std::fopen((m_dir / "stream").c_str(), "rb"));
        return m_file.get();
    }

    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    TempDir m_dir;
    std::unique_ptr<FILE, Closer> m_file;
    CJpegFileUtil m_util;
};

// The pair is read high byte first: 0xFF * 256 + 0xE1 = 0xFFE1. Five bytes make two whole pairs
// and leave one byte for the short read.
TEST_F(StreamTest, ReadMarkerPairGivesBothBytesAndValue) {
    FILE* stream = Open({0xFF, 0xE1, 0x12, 0x34, 0x00});
    ASSERT_NE(stream, nullptr);
    int value = 0;
    unsigned char first = 0, second = 0;
    ASSERT_TRUE(m_util.ReadMarkerPair(stream, value, first, second));
    EXPECT_EQ(value, 0xFFE1);
    EXPECT_EQ(first, 0xFF);
    EXPECT_EQ(second, 0xE1);
    ASSERT_TRUE(m_util.ReadMarkerPair(stream, value, first, second));
    EXPECT_EQ(value, 0x1234);

    // One byte left: a short read leaves the outputs as they were.
    value = -1;
    first = second = 0xAA;
    EXPECT_FALSE(m_util.ReadMarkerPair(stream, value, first, second));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(first, 0xAA);
    EXPECT_EQ(second, 0xAA);
    EXPECT_TRUE(std::feof(stream));
}

// On success the stream stands at the payload's first byte, so a caller can read length bytes
// without another seek.
TEST_F(StreamTest, FindApp1LeavesStreamAtPayload) {
    const Bytes six = Filler(6, 0x21);
    FILE* stream = Open(Cat({kSoi, Segment(0xE0, Filler(14)), Segment(0xE1, six)}));
    ASSERT_NE(stream, nullptr);
    // The scan starts from the file's start wherever the stream stands.
    std::fseek(stream, 11, SEEK_SET);
    int offset = 0, length = 0;
    ASSERT_TRUE(m_util.FindApp1(stream, offset, length));
    EXPECT_EQ(offset, 24);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::ftell(stream), 24);

    // Run again after the stream hit the end: the seek to the start clears it.
    unsigned char rest[16];
    EXPECT_EQ(std::fread(rest, 1, sizeof rest, stream), 6u);
    ASSERT_TRUE(std::feof(stream));
    ASSERT_TRUE(m_util.FindApp1(stream, offset, length));
    EXPECT_EQ(offset, 24);
}

}  // namespace

namespace {

// The field counts its own two bytes, so 0 and 1 would give payload lengths of -2 and -1. Two is
// the smallest valid value and gives an empty payload.
TEST_F(StreamTest, FindApp1RefusesLengthFieldsBelowTwo) {
    for (const unsigned char low : {0x00, 0x01, 0x02}) {
        SCOPED_TRACE(static_cast<int>(low));
        FILE* stream = Open(Cat({kSoi, {0xFF, 0xE1, 0x00, low}, Filler(8)}));
        ASSERT_NE(stream, nullptr);
        int offset = -1, length = -1;
        EXPECT_EQ(m_util.FindApp1(stream, offset, length), low == 0x02);
        if (low == 0x02) {
            EXPECT_EQ(offset, 6);
            EXPECT_EQ(length, 0);
        }
    }
}

}  // namespace
