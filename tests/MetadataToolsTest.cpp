// Metadata carried through the segment reader and writer, checked with
// exiftool and with Pillow's reading of the ICC profile. Skipped when either
// tool is missing.
#include "jpegfile/ExifOrientation.h"
#include "jpegfile/MetadataSegments.h"
#include "jpegfile/SegmentWriter.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace korvane;

namespace {

const char kExiftool[] = "/usr/bin/exiftool";
const char kPython[] = "/usr/bin/python3";

// Strips line ends only; spaces at the end of a value stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One tag as exiftool prints its value; empty when the file has none.
std::string Tag(const std::string& path, const std::string& tag) {
    // -s3 makes exiftool print the bare value without the tag name. The exit status is not looked
    // at here.
    return Trimmed(RunProgram({kExiftool, "-s3", "-" + tag, path}).out);
}

// The ICC profile Pillow finds in a JPEG file (it joins the chunks itself).
Bytes PillowProfile(const TempDir& dir, const std::string& path) {
    // The script writes an empty file when the picture has no profile, which then reads as empty
    // bytes.
    const std::string out = dir / "pillow.icc";
    RunProgram({kPython, "-c",
                "import sys\nfrom PIL import Image\n"
                "p = Image.open(sys.argv[1]).info.get('icc_profile') or b''\n"
                "open(sys.argv[2], 'wb').write(p)\n",
                path, out});
    return FileExists(out) ? ReadBytes(out) : Bytes();
}

// GoogleTest builds a new fixture object for each test, so each one has its own directory, profile
// and encoding.
class MetadataTools : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, and the test body is then not run.
        if (!FileExists(kExiftool)) GTEST_SKIP() << "exiftool is not installed";
        if (RunProgram({kPython, "-c", "import PIL.ImageCms"}).status != 0)
            GTEST_SKIP() << "python3 with Pillow (python3-pil) is not installed";
        // A small sRGB profile made by lcms through Pillow.
        ASSERT_EQ(RunProgram({kPython, "-c",
                              "import sys\nfrom PIL import ImageCms\n"
                              "p = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB'))\n"
                              "open(sys.argv[1], 'wb').write(p.tobytes())\n",
                              m_dir / "profile.icc"})
                      .status,
                  0);
        m_profile = ReadBytes(m_dir / "profile.icc");
        // With an empty profile the later comparisons could not tell a kept profile from a dropped
        // one.
        ASSERT_GT(m_profile.size(), 100u);
        JpegRecipe recipe;
        recipe.width = 40;
        recipe.height = 30;
        WriteJpeg(m_dir / "encoded.jpg", recipe);
    }

    // Rebuilds `source` from the fresh encoding with the segments the policy picks.
    std::string Rebuild(const std::string& source, MetadataPolicy policy) {
        // The checks here are EXPECT because ASSERT works only in functions that return void. The
        // result path depends on the source alone, so a second call for the same source writes to
        // the same path; read the result before rebuilding again.
        const SegmentScan scan = ScanSegments(source);
        EXPECT_TRUE(scan.complete()) << scan.reason;
        const std::string result = source + ".rebuilt.jpg";
        std::string reason;
        EXPECT_TRUE(WriteWithSegments(m_dir / "encoded.jpg", result,
                                      SelectMetadata(scan.segments, policy), reason))
            << reason;
        return result;
    }

    TempDir m_dir;
    Bytes m_profile;
};

// A camera-like file: Exif with GPS and orientation, XMP, IPTC, a comment and
// the profile, all written by exiftool, then a multi-picture index.
TEST_F(MetadataTools, EachPolicyKeepsWhatItNames) {
    const std::string tagged = m_dir / "tagged.jpg";
    WriteBytes(tagged, ReadBytes(m_dir / "encoded.jpg"));
    // -overwrite_original keeps exiftool from leaving a backup beside the file, and the # in
    // -Orientation#=6 sets the raw number instead of its text.
    const ProgramResult tagging = RunProgram(
        {kExiftool, "-q", "-overwrite_original", "-ICC_Profile<=" + m_dir / "profile.icc",
         "-EXIF:Make=Korvane Test", "-GPSLatitude=37.5", "-GPSLatitudeRef=N", "-Orientation#=6",
         "-XMP:Title=Harbour", "-IPTC:Keywords=boat", "-Comment=a comment", tagged});
    ASSERT_EQ(tagging.status, 0) << tagging.err;
    const Bytes taggedBytes = ReadBytes(tagged);
    const Bytes mpf = Segment(0xE2, Cat({{'M', 'P', 'F', 0}, Filler(40)}));
    const std::string source = m_dir / "source.jpg";
    // The first two bytes are SOI, so the MPF segment becomes the first one, ahead of everything
    // exiftool wrote.
    WriteBytes(source, Cat({Bytes(taggedBytes.begin(), taggedBytes.begin() + 2), mpf,
                            Bytes(taggedBytes.begin() + 2, taggedBytes.end())}));
    const std::string description = Tag(source, "ICC_Profile:ProfileDescription");
    // Tag gives an empty string for a missing tag, so an empty description would make a kept and a
    // dropped profile look alike below.
    ASSERT_FALSE(description.empty());
    ASSERT_EQ(PillowProfile(m_dir, source), m_profile);

    // `rest` stands for XMP, IPTC and the comment. XMP sits in an APP1 of its own, and the Exif
    // policy takes only the first APP1.
    struct Expectation {
        MetadataPolicy policy;
        const char* name;
        bool exif, icc, rest;
    };
    for (const Expectation e : {Expectation{MetadataPolicy::Exif, "exif", true, true, false},
                                Expectation{MetadataPolicy::All, "all", true, true, true},
                                Expectation{MetadataPolicy::None, "none", false, false, false}}) {
        SCOPED_TRACE(e.name);
        const std::string result = Rebuild(source, e.policy);
        auto expectTag = [&](const std::string& tag, bool present, const std::string& value) {
            EXPECT_EQ(Tag(result, tag), present ? value : "") << tag;
        };
        expectTag("EXIF:Make", e.exif, "Korvane Test");
        expectTag("EXIF:Orientation#", e.exif, "6");
        expectTag("GPS:GPSLatitudeRef", e.exif, "North");
        expectTag("ICC_Profile:ProfileDescription", e.icc, description);
        expectTag("XMP:Title", e.rest, "Harbour");
        expectTag("IPTC:Keywords", e.rest, "boat");
        expectTag("File:Comment", e.rest, "a comment");
        EXPECT_EQ(Tag(result, "MPF:NumberOfImages"), "");
        EXPECT_EQ(PillowProfile(m_dir, result), e.icc ? m_profile : Bytes());

        // The result's carried segments are the source's, byte for byte.
        const SegmentScan again = ScanSegments(result);
        ASSERT_TRUE(again.complete());
        const std::vector<JpegSegment> carried =
            SelectMetadata(ScanSegments(source).segments, e.policy);
        // std::equal reads as many elements from the second range as the first one has, so the
        // size must be checked before it. Segments behind the carried ones belong to the encoding.
        ASSERT_GE(again.segments.size(), carried.size());
        EXPECT_TRUE(std::equal(carried.begin(), carried.end(), again.segments.begin()));
        EXPECT_TRUE(DecodeJpeg(ReadBytes(result)).ok);
    }
}

// A profile split over three chunks by hand: carried whole, joined by Pillow
// into the same bytes; with a chunk missing it is dropped whole.
TEST_F(MetadataTools, ProfileInChunksStaysWhole) {
    // The + 1 makes three parts cover the profile whatever the remainder. A profile of 500 bytes
    // gives 167: the parts run from 0 to 167, 167 to 334 and 334 to 500, the last cut short by
    // std::min.
    const size_t third = m_profile.size() / 3 + 1;
    std::vector<Bytes> chunks;
    for (unsigned char i = 0; i < 3; ++i) {
        const size_t from = i * third, to = std::min(m_profile.size(), from + third);
        // Sequence numbers start at 1, hence i + 1, and each chunk states the same count of 3.
        chunks.push_back(Segment(0xE2, Cat({{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E',
                                             0, static_cast<unsigned char>(i + 1), 3},
                                            Bytes(m_profile.begin() + static_cast<long>(from),
                                                  m_profile.begin() + static_cast<long>(to))})));
    }
    const Bytes encoded = ReadBytes(m_dir / "encoded.jpg");
    const Bytes soi(encoded.begin(), encoded.begin() + 2), body(encoded.begin() + 2, encoded.end());
    // A very small Exif block: the signature, a big-endian TIFF header and, at offset 8, a
    // directory with zero entries.
    const Bytes exif = Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0});

    const std::string whole = m_dir / "whole.jpg";
    // Exif stands between the chunks here. The selection has to lift it to the front and keep the
    // chunks in order, and the byte comparison below also shows that the body is unchanged.
    WriteBytes(whole, Cat({soi, chunks[0], exif, chunks[1], chunks[2], body}));
    ASSERT_EQ(PillowProfile(m_dir, whole), m_profile);
    const std::string description = Tag(whole, "ICC_Profile:ProfileDescription");
    ASSERT_FALSE(description.empty());
    const std::string result = Rebuild(whole, MetadataPolicy::Exif);
    EXPECT_EQ(ReadBytes(result), Cat({soi, exif, chunks[0], chunks[1], chunks[2], body}));
    EXPECT_EQ(PillowProfile(m_dir, result), m_profile);
    EXPECT_EQ(Tag(result, "ICC_Profile:ProfileDescription"), description);

    const std::string broken = m_dir / "broken.jpg";
    // Chunk 2 of 3 is left out. Even the All policy must then drop chunks 1 and 3, while Exif
    // stays.
    WriteBytes(broken, Cat({soi, exif, chunks[0], chunks[2], body}));
    EXPECT_EQ(ReadBytes(Rebuild(broken, MetadataPolicy::All)), Cat({soi, exif, body}));
}

// exiftool's Orientation against ours, and our reset as exiftool reads it.
TEST_F(MetadataTools, OrientationAsExiftoolSeesIt) {
    for (const int value : {3, 6, 8}) {
        SCOPED_TRACE(value);
        const std::string file = m_dir / "oriented.jpg";
        WriteBytes(file, ReadBytes(m_dir / "encoded.jpg"));
        ASSERT_EQ(RunProgram({kExiftool, "-q", "-overwrite_original", "-EXIF:Make=Test",
                              "-EXIF:Orientation#=" + std::to_string(value), file})
                      .status,
                  0);
        SegmentScan scan = ScanSegments(file);
        std::vector<JpegSegment> carried = SelectMetadata(scan.segments, MetadataPolicy::Exif);
        // front() on an empty vector is undefined, so a missing Exif block has to stop the test
        // here.
        ASSERT_FALSE(carried.empty());
        // A reference, not a copy: the reset below changes the bytes inside `carried`, and those
        // are what WriteWithSegments puts into reset.jpg.
        Bytes& payload = carried.front().payload;
        // Has to come before the reset, which turns the value into 1.
        EXPECT_EQ(ReadExifOrientation(payload.data(), static_cast<int>(payload.size())), value);
        ASSERT_TRUE(ResetExifOrientation(payload.data(), static_cast<int>(payload.size())));
        std::string reason;
        ASSERT_TRUE(WriteWithSegments(m_dir / "encoded.jpg", m_dir / "reset.jpg", carried, reason));
        EXPECT_EQ(Tag(m_dir / "reset.jpg", "EXIF:Orientation#"), "1");
        // Make still reads the same, so the reset left this other tag of the block alone.
        EXPECT_EQ(Tag(m_dir / "reset.jpg", "EXIF:Make"), "Test");
    }
}

}  // namespace
