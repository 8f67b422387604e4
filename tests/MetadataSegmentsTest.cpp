/*
 * Checks the scan that lists the segments of a JPEG header and the choice of which of them a
 * metadata policy carries over. Small builders make segments as values and encode them to bytes,
 * so one constant serves both as input and as expected result. The scan tests run named byte
 * sequences, cut headers and mutated headers through ScanSegments and compare the listed segments
 * and the end it reports. The selection tests need no bytes: they hand segment lists straight to
 * SelectMetadata and IccChunksAreWhole. Order matters in each comparison of segment lists.
 */
#include "jpegfile/MetadataSegments.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

using Segments = std::vector<JpegSegment>;

JpegSegment Seg(unsigned char marker, const Bytes& payload) {
    return JpegSegment{marker, payload};
}
// The zeros are appended separately because a string built from a literal ends at its first NUL,
// so a signature's terminator cannot be written inside the text.
Bytes Text(const std::string& text, size_t zeros = 0) {
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), zeros, 0);
    return bytes;
}
Bytes Encode(const JpegSegment& segment) {
    return Segment(segment.marker, segment.payload);
}
// An ICC chunk: signature, sequence number, count, then profile bytes.
JpegSegment Icc(unsigned char sequence, unsigned char count, size_t size = 30) {
    // The signature takes 12 bytes with its zero and the two numbers 2 more, so the default
    // payload is 44 bytes and size 0 leaves a bare 14-byte chunk header.
    return Seg(0xE2, Cat({Text("ICC_PROFILE", 1), {sequence, count}, Filler(size, sequence)}));
}

const Bytes kSoi = {0xFF, 0xD8};
// The length 0x0008 counts itself but not the marker, which makes 10 bytes in all; the cut test
// below calculates with this size.
const Bytes kSosHeader = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const JpegSegment kJfif = Seg(0xE0, Text("JFIF", 1));
const JpegSegment kExif = Seg(0xE1, Cat({Text("Exif", 2), Filler(40)}));
const JpegSegment kDqt = Seg(0xDB, Filler(65, 0x44));

struct ScanCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    std::string name;
    Bytes file;
    Segments segments;
    SegmentScanEnd end;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ScanCase> AllScanCases() {
    // Behind SOS everything is image data, segment-looking bytes included.
    const Bytes entropy = Cat({{0x12, 0xFF, 0x00}, Encode(kExif), {0xFF, 0xD9}});
    // Two good segments stand before each fault that uses this head, so those cases also show that
    // a fault does not discard what was listed before it.
    const Bytes head = Cat({kSoi, Encode(kJfif), Encode(kExif)});
    // A length field counts its own two bytes: 2 is an empty payload, 65535 gives the largest one
    // of 65533, and 0 or 1 is a BadLength. A length that promises more than the file holds is a
    // Cut instead: 0x0100 asks for 254 bytes where 2 follow. Fill bytes and the markers 0x01 and
    // 0xD3, which have no length, are passed over and not listed. FF 00 counts as no marker, and a
    // second SOI ends the scan just as EOI does.
    return {
        {"Typical",
         Cat({head, Encode(kDqt), kSosHeader, entropy}),
         {kJfif, kExif, kDqt},
         SegmentScanEnd::StartOfScan},
        {"SoiThenSos", Cat({kSoi, kSosHeader}), {}, SegmentScanEnd::StartOfScan},
        {"EmptyPayload",
         Cat({kSoi, {0xFF, 0xFE, 0x00, 0x02}, kSosHeader}),
         {Seg(0xFE, {})},
         SegmentScanEnd::StartOfScan},
        {"LargestPayload",
         Cat({kSoi, Segment(0xFE, Filler(65533)), kSosHeader}),
         {Seg(0xFE, Filler(65533))},
         SegmentScanEnd::StartOfScan},
        {"FillBytesAndStandaloneMarkers",
         Cat({kSoi,
              {0xFF, 0xFF, 0xFF},
              Encode(kJfif),
              {0xFF, 0x01, 0xFF, 0xD3},
              Encode(kExif),
              {0xFF, 0xFF},
              kSosHeader}),
         {kJfif, kExif},
         SegmentScanEnd::StartOfScan},
        {"Empty", {}, {}, SegmentScanEnd::NoStartOfImage},
        {"NoSoi", Cat({{0xFF, 0xD9}, Encode(kExif)}), {}, SegmentScanEnd::NoStartOfImage},
        {"SoiOnly", kSoi, {}, SegmentScanEnd::Cut},
        {"CutAfterPrefix", Cat({head, {0xFF}}), {kJfif, kExif}, SegmentScanEnd::Cut},
        {"CutInLength", Cat({head, {0xFF, 0xE2, 0x01}}), {kJfif, kExif}, SegmentScanEnd::Cut},
        {"CutInPayload",
         Cat({head, {0xFF, 0xE2, 0x01, 0x00, 0x41, 0x42}}),
         {kJfif, kExif},
         SegmentScanEnd::Cut},
        {"LengthPastTheEnd",
         Cat({head, {0xFF, 0xE2, 0xFF, 0xFF}, Filler(100)}),
         {kJfif, kExif},
         SegmentScanEnd::Cut},
        {"LengthZero",
         Cat({head, {0xFF, 0xE2, 0x00, 0x00}, Encode(kDqt)}),
         {kJfif, kExif},
         SegmentScanEnd::BadLength},
        {"LengthOne",
         Cat({head, {0xFF, 0xE2, 0x00, 0x01}, Encode(kDqt)}),
         {kJfif, kExif},
         SegmentScanEnd::BadLength},
        {"NoMarker",
         Cat({head, {0x12, 0x34}, Encode(kDqt)}),
         {kJfif, kExif},
         SegmentScanEnd::NoMarker},
        {"StuffedZero",
         Cat({head, {0xFF, 0x00}, Encode(kDqt)}),
         {kJfif, kExif},
         SegmentScanEnd::NoMarker},
        {"EoiBeforeSos",
         Cat({head, {0xFF, 0xD9}, Encode(kDqt)}),
         {kJfif, kExif},
         SegmentScanEnd::EndOfImage},
        {"SecondSoi", Cat({head, kSoi, Encode(kDqt)}), {kJfif, kExif}, SegmentScanEnd::EndOfImage},
    };
}

class ScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, SegmentsUpToSosOrTheFault) {
    const ScanCase& c = GetParam();
    const SegmentScan fromMemory = ScanSegments(c.file.data(), c.file.size());
    EXPECT_EQ(fromMemory.end, c.end);
    EXPECT_EQ(fromMemory.segments, c.segments);
    // Only an end at SOS leaves the reason empty; each other end must explain itself.
    EXPECT_EQ(fromMemory.reason.empty(), c.end == SegmentScanEnd::StartOfScan);

    // The same bytes read through the path overload must give the same end and segments.
    TempDir dir;
    WriteBytes(dir / "file.jpg", c.file);
    const SegmentScan fromFile = ScanSegments(dir / "file.jpg");
    EXPECT_EQ(fromFile.end, c.end);
    EXPECT_EQ(fromFile.segments, c.segments);
}

INSTANTIATE_TEST_SUITE_P(Files, ScanCases, ::testing::ValuesIn(AllScanCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(ScanSegmentsTest, FileThatCannotBeOpenedIsAReadError) {
    TempDir dir;
    const SegmentScan scan = ScanSegments(dir / "missing.jpg");
    EXPECT_EQ(scan.end, SegmentScanEnd::ReadError);
    EXPECT_FALSE(scan.reason.empty());
}

TEST(ScanSegmentsTest, EndlessRunOfSegmentsStopsAtTheBound) {
    Bytes file = kSoi;
    // The <= writes one empty comment more than the bound. With no SOS behind them, a scan without
    // the bound would run to the end of the data and list them all.
    for (size_t i = 0; i <= kMaxScanSegments; ++i)
        file = Cat({file, {0xFF, 0xFE, 0x00, 0x02}});
    const SegmentScan scan = ScanSegments(file.data(), file.size());
    EXPECT_EQ(scan.end, SegmentScanEnd::TooLarge);
    EXPECT_EQ(scan.segments.size(), kMaxScanSegments);
}

// Cut and mutated headers: every outcome is one of the ends, every listed
// segment is whole (AddressSanitizer watches the reads).
TEST(ScanSegmentsTest, AnyBytesGiveAnOrderlyEnd) {
    const Bytes valid = Cat({kSoi, Encode(kJfif), Encode(kExif), Encode(Icc(1, 1)), Encode(kDqt),
                             kSosHeader, Filler(20)});
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(7);
    for (size_t cut = 0; cut <= valid.size(); ++cut) {
        // Each prefix gets a buffer of its own, so a read past the cut leaves the allocation
        // instead of landing unnoticed in the rest of valid.
        const Bytes part(valid.begin(), valid.begin() + static_cast<long>(cut));
        const SegmentScan scan = ScanSegments(part.data(), part.size());
        // The scan is complete as soon as both bytes of the SOS marker are there. With 20 filler
        // bytes and a 10-byte header behind the tables, that is from valid.size() - 28 on; one
        // byte less leaves a lone 0xFF.
        EXPECT_EQ(scan.complete(), cut >= valid.size() - 20 - kSosHeader.size() + 2) << cut;
    }
    for (int round = 0; round < 3000; ++round) {
        // Starts from the valid bytes again, so damage does not pile up over the rounds. The end
        // depends on where the bytes fall, so only the payload sizes are checked.
        Bytes mutated = valid;
        for (int k = 0; k < 3; ++k)
            mutated[random() % mutated.size()] = static_cast<unsigned char>(random());
        const SegmentScan scan = ScanSegments(mutated.data(), mutated.size());
        for (const JpegSegment& segment : scan.segments)
            EXPECT_LE(segment.payload.size(), kMaxSegmentPayload);
    }
}

// One source with every kind of segment the choice tells apart.
struct Source {
    JpegSegment app0Other = Seg(0xE0, Text("AVI1", 1));
    JpegSegment jfxx = Seg(0xE0, Text("JFXX", 1));
    JpegSegment xmp = Seg(0xE1, Text("http://ns.adobe.com/xap/1.0/", 1));
    // Dropped even under All, although app2Other with the same marker is kept: the signature
    // decides, not the marker. The same holds for jfxx against app0Other and adobe against
    // app14Other.
    JpegSegment mpf = Seg(0xE2, Cat({Text("MPF", 1), Filler(50)}));
    JpegSegment app2Other = Seg(0xE2, Text("FPXR", 1));
    JpegSegment iptc = Seg(0xED, Text("Photoshop 3.0", 1));
    JpegSegment adobe = Seg(0xEE, Cat({Text("Adobe"), Filler(7)}));
    JpegSegment app14Other = Seg(0xEE, Text("Other"));
    JpegSegment maker = Seg(0xEF, Filler(9));
    JpegSegment comment = Seg(0xFE, Text("a comment"));
    // Both chunks state a count of 2, so the profile is whole only when both are in the list.
    JpegSegment icc1 = Icc(1, 2), icc2 = Icc(2, 2);

    // The order is deliberately mixed: XMP before Exif, the ICC chunks apart and an APP0 last, so
    // that a result in source order differs from one grouped by kind.
    Segments All() const {
        return {kJfif, xmp,  icc1,  kExif,      mpf,   app2Other, iptc,     jfxx,
                icc2,  kDqt, adobe, app14Other, maker, comment,   app0Other};
    }
};

TEST(SelectMetadataTest, EachPolicyCarriesItsSegmentsFirstApp1First) {
    const Source s;
    // Behind a first APP1 that is no Exif block, the first Exif block too.
    EXPECT_EQ(SelectMetadata(s.All(), MetadataPolicy::Exif),
              Segments({s.xmp, kExif, s.icc1, s.icc2}));
    EXPECT_EQ(SelectMetadata({s.xmp, s.icc1, s.icc2}, MetadataPolicy::Exif),
              Segments({s.xmp, s.icc1, s.icc2}));
    EXPECT_EQ(SelectMetadata({s.xmp, s.maker, kExif, kExif}, MetadataPolicy::Exif),
              Segments({s.xmp, kExif}));
    // Here kExif stays behind icc1, while the Exif policy above moves it ahead of the profile; All
    // moves only the first APP1.
    EXPECT_EQ(SelectMetadata(s.All(), MetadataPolicy::All),
              Segments({s.xmp, s.icc1, kExif, s.app2Other, s.iptc, s.icc2, s.app14Other, s.maker,
                        s.comment, s.app0Other}));
    EXPECT_EQ(SelectMetadata(s.All(), MetadataPolicy::None), Segments());

    // The first APP1 leads however late it stands.
    const Segments late = {s.icc1, s.comment, s.icc2, kExif, s.xmp};
    // With Exif as the first APP1, the later XMP is not carried.
    EXPECT_EQ(SelectMetadata(late, MetadataPolicy::Exif), Segments({kExif, s.icc1, s.icc2}));
    EXPECT_EQ(SelectMetadata(late, MetadataPolicy::All),
              Segments({kExif, s.icc1, s.comment, s.icc2, s.xmp}));
    // Chunks keep the order of the source and are not sorted by sequence number.
    EXPECT_EQ(SelectMetadata({s.icc2, s.icc1}, MetadataPolicy::Exif), Segments({s.icc2, s.icc1}));
    EXPECT_EQ(SelectMetadata({kJfif, kDqt}, MetadataPolicy::All), Segments());
}

struct IccCase {
    std::string name;
    Segments chunks;
    bool whole;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const IccCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<IccCase> AllIccCases() {
    const JpegSegment bare = Seg(0xE2, Text("ICC_PROFILE", 1));
    // No chunks at all count as whole. Otherwise each number from 1 to the count must occur
    // exactly once, in whatever order, and all chunks must state the same count. Twice has the
    // right number of chunks for its count of 2 but lacks number 2, so comparing totals alone
    // would not catch it.
    return {
        {"None", {}, true},
        {"One", {Icc(1, 1)}, true},
        {"ThreeInOrder", {Icc(1, 3), Icc(2, 3), Icc(3, 3)}, true},
        {"ThreeOutOfOrder", {Icc(3, 3), Icc(1, 3), Icc(2, 3)}, true},
        {"EmptyProfileBytes", {Icc(1, 1, 0)}, true},
        {"Missing", {Icc(1, 3), Icc(3, 3)}, false},
        {"Twice", {Icc(1, 2), Icc(1, 2)}, false},
        {"TwiceAndMissing", {Icc(1, 2), Icc(2, 2), Icc(2, 2)}, false},
        {"CountsDisagree", {Icc(1, 2), Icc(2, 3), Icc(3, 3)}, false},
        {"CountZero", {Icc(0, 0)}, false},
        {"SequenceZero", {Icc(0, 1)}, false},
        {"SequenceAboveCount", {Icc(2, 1)}, false},
        {"NoSequenceField", {bare}, false},
        {"OneMoreThanCount", {Icc(1, 1), Icc(2, 1)}, false},
    };
}

class IccCases : public ::testing::TestWithParam<IccCase> {};

// A whole profile is carried chunk for chunk; any other is dropped whole.
TEST_P(IccCases, ProfileIsCarriedWholeOrNotAtAll) {
    const IccCase& c = GetParam();
    std::string reason;
    EXPECT_EQ(IccChunksAreWhole(c.chunks, &reason), c.whole);
    EXPECT_EQ(reason.empty(), c.whole);

    // The chunks stand between an Exif block and a comment, which shows that dropping a broken
    // profile leaves its neighbours in place.
    Segments source = {kExif};
    source.insert(source.end(), c.chunks.begin(), c.chunks.end());
    source.push_back(Seg(0xFE, Text("kept")));
    Segments expected = {kExif};
    if (c.whole) expected.insert(expected.end(), c.chunks.begin(), c.chunks.end());
    EXPECT_EQ(SelectMetadata(source, MetadataPolicy::Exif), expected);
    // All differs from Exif here only by the trailing comment, so the expected list is extended
    // rather than built again.
    expected.push_back(Seg(0xFE, Text("kept")));
    EXPECT_EQ(SelectMetadata(source, MetadataPolicy::All), expected);
}

INSTANTIATE_TEST_SUITE_P(Chunks, IccCases, ::testing::ValuesIn(AllIccCases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

}  // namespace
