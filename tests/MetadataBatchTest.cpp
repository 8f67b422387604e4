// Colour profiles, the metadata settings, the upright turn by the Exif
// Orientation tag and --no-enlarge, seen from outside: the real korvane-batch
// program on folders of generated JPEG files. What exiftool or Pillow read is
// checked where they are installed; those tests skip, saying so, without them.
#include "imaging/JpegCodec.h"
#include "jpegfile/ExifPatcher.h"
#include "jpegfile/MetadataSegments.h"
#include "tests/support/ByteBuilders.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/FreshEncoding.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PixelBlocks.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TodayRule.h"
#include "tests/support/UprightPlace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace korvane;

namespace {

const char kExiftool[] = "/usr/bin/exiftool";
const char kPython[] = "/usr/bin/python3";
const Bytes kSoi = {0xFF, 0xD8};
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero

bool HaveExiftool() {
    return FileExists(kExiftool);
}

bool HavePillow() {
    return FileExists(kPython) && RunProgram({kPython, "-c", "import PIL.ImageCms"}).status == 0;
}

#define SKIP_WITHOUT_EXIFTOOL()                                                      \
    do {                                                                             \
        if (!HaveExiftool())                                                         \
            GTEST_SKIP() << "exiftool is not installed (scripts/bootstrap installs " \
                            "libimage-exiftool-perl)";                               \
    } while (0)

#define SKIP_WITHOUT_PILLOW()                                                          \
    do {                                                                               \
        if (!HavePillow())                                                             \
            GTEST_SKIP() << "python3 with Pillow is not installed (scripts/bootstrap " \
                            "installs python3-pil)";                                   \
    } while (0)

Bytes Tail(const Bytes& bytes) {
    return Bytes(bytes.begin() + 2, bytes.end());
}

Bytes Encode(const std::vector<JpegSegment>& segments) {
    Bytes all;
    for (const JpegSegment& s : segments)
        all = Cat({all, Segment(s.marker, s.payload)});
    return all;
}

// A source file made of SOI, the given segments and an encoded file after its SOI.
Bytes WithSegments(const Bytes& encoded, const std::vector<Bytes>& segments) {
    Bytes file = kSoi;
    for (const Bytes& s : segments)
        file = Cat({file, s});
    return Cat({file, Tail(encoded)});
}

// The APP2 chunks of a profile split into `count` parts.
std::vector<Bytes> IccChunks(const Bytes& profile, int count) {
    std::vector<Bytes> chunks;
    const size_t part = (profile.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        const size_t from = std::min(profile.size(), i * part);
        const size_t to = std::min(profile.size(), from + part);
        chunks.push_back(Segment(
            0xE2, Cat({{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                        static_cast<unsigned char>(i + 1), static_cast<unsigned char>(count)},
                       Bytes(profile.begin() + static_cast<long>(from),
                             profile.begin() + static_cast<long>(to))})));
    }
    return chunks;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// One tag as exiftool prints its value; empty when the file has none.
std::string Tag(const std::string& path, const std::string& tag) {
    return Trimmed(RunProgram({kExiftool, "-s3", "-" + tag, path}).out);
}

// The ICC profile as exiftool reassembles it from the chunks.
Bytes ExiftoolProfile(const std::string& path) {
    const std::string out = RunProgram({kExiftool, "-b", "-ICC_Profile", path}).out;
    return Bytes(out.begin(), out.end());
}

// The ICC profile Pillow finds (it joins the chunks itself).
Bytes PillowProfile(const std::string& path, const std::string& scratch) {
    std::remove(scratch.c_str());
    RunProgram({kPython, "-c",
                "import sys\nfrom PIL import Image\n"
                "p = Image.open(sys.argv[1]).info.get('icc_profile') or b''\n"
                "open(sys.argv[2], 'wb').write(p)\n",
                path, scratch});
    return FileExists(scratch) ? ReadBytes(scratch) : Bytes();
}

// A real sRGB profile, made by lcms through Pillow.
Bytes SrgbProfile(const std::string& path) {
    const ProgramResult made =
        RunProgram({kPython, "-c",
                    "import sys\nfrom PIL import ImageCms\n"
                    "p = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB'))\n"
                    "open(sys.argv[1], 'wb').write(p.tobytes())\n",
                    path});
    EXPECT_EQ(made.status, 0) << made.err;
    return FileExists(path) ? ReadBytes(path) : Bytes();
}

// The codec's encoding of a raster held by the test.
Bytes EncodeRaster(const Bytes& pixels, int width, int height, int components, int quality = 80) {
    Raster raster;
    raster.pixels = CopyToBlock(pixels.data(), pixels.size());
    raster.width = width;
    raster.height = height;
    raster.components = components;
    raster.colorSpace = components == 1 ? ColorSpace::Grayscale : ColorSpace::Rgb;
    Bytes out;
    std::string reason;
    EXPECT_TRUE(CJpegCodec().EncodeToMemory(raster, quality, out, reason)) << reason;
    return out;
}

class MetadataBatch : public ::testing::Test {
protected:
    void SetUp() override { MakeDir(m_src); }

    std::string Source(const std::string& name) const { return m_src + "/" + name; }

    // Runs korvane-batch over the source folder into a fresh folder `out`.
    std::string Run(const std::vector<std::string>& options, const std::string& out = "result") {
        const std::string folder = m_dir / out;
        MakeDir(folder);
        // --quiet: nothing on stderr but failures.
        std::vector<std::string> args = {KorvaneBatchPath(), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {m_src, folder});
        const ProgramResult run = RunProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return folder;
    }

    TempDir m_dir;
    const std::string m_src = m_dir / "source";
};

// ---------------------------------------------------------------------------
// Colour profiles

// A profile split over three chunks, one of them ahead of the Exif segment:
// the result holds SOI, the Exif segment, the three chunks in the source's
// order and unchanged, then the fresh encoding; exiftool and Pillow join them
// into the source's profile.
TEST_F(MetadataBatch, ProfileInThreeChunksIsCarriedWhole) {
    SKIP_WITHOUT_PILLOW();
    const Bytes profile = SrgbProfile(m_dir / "srgb.icc");
    ASSERT_GT(profile.size(), 300u);
    const std::vector<Bytes> chunks = IccChunks(profile, 3);
    JpegRecipe recipe;
    recipe.width = 120;
    recipe.height = 80;
    recipe.quality = 97;
    const Bytes encoded = MakeJpeg(recipe);
    const Bytes exif = Segment(0xE1, OrientedExif(1, 120, 80));
    WriteBytes(Source("chunks.jpg"),
               WithSegments(encoded, {chunks[0], exif, chunks[1], chunks[2]}));

    const std::string out = Run({});
    const Bytes result = ReadBytes(out + "/chunks.jpg");
    const Bytes fresh = FreshEncoding(Source("chunks.jpg"), 80);
    EXPECT_EQ(result, Cat({kSoi, exif, chunks[0], chunks[1], chunks[2], Tail(fresh)}));
    EXPECT_EQ(PillowProfile(out + "/chunks.jpg", m_dir / "pillow.icc"), profile);
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed; Pillow's reading passed";
    EXPECT_EQ(ExiftoolProfile(out + "/chunks.jpg"), profile);
    const std::string description = Tag(Source("chunks.jpg"), "ICC_Profile:ProfileDescription");
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(Tag(out + "/chunks.jpg", "ICC_Profile:ProfileDescription"), description);
}

// Without an APP1 segment the profile follows SOI; with resize and a turn it
// comes along just the same; a sequence with a chunk missing is dropped whole.
TEST_F(MetadataBatch, ProfileFollowsSoiAndABrokenOneIsDroppedWhole) {
    const Bytes profile = Filler(5000, 0x23);  // the chunk structure is what counts here
    const std::vector<Bytes> two = IccChunks(profile, 2);
    const std::vector<Bytes> three = IccChunks(profile, 3);
    JpegRecipe recipe;
    recipe.width = 90;
    recipe.height = 60;
    recipe.quality = 97;
    const Bytes encoded = MakeJpeg(recipe);
    const Bytes exif = Segment(0xE1, OrientedExif(1, 90, 60));
    WriteBytes(Source("bare.jpg"), WithSegments(encoded, {two[0], two[1]}));
    WriteBytes(Source("broken.jpg"), WithSegments(encoded, {exif, three[0], three[2]}));
    WriteBytes(Source("twice.jpg"), WithSegments(encoded, {exif, two[0], two[1], two[1]}));

    const Bytes fresh = FreshEncoding(Source("bare.jpg"), 80);
    for (const char* policy : {"exif", "all"}) {
        SCOPED_TRACE(policy);
        const std::string out = Run({"--metadata", policy}, policy);
        EXPECT_EQ(ReadBytes(out + "/bare.jpg"), Cat({kSoi, two[0], two[1], Tail(fresh)}));
        EXPECT_EQ(ReadBytes(out + "/broken.jpg"), Cat({kSoi, exif, Tail(fresh)}));
        EXPECT_EQ(ReadBytes(out + "/twice.jpg"), Cat({kSoi, exif, Tail(fresh)}));
    }

    const std::string out = Run({"--resize", "45", "--rotate", "cw"}, "turned");
    const Bytes result = ReadBytes(out + "/bare.jpg");
    const Bytes expected = TodayResult(Source("bare.jpg"), 45, true);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(result, Cat({kSoi, two[0], two[1], Tail(expected)}));
    const DecodedJpeg decoded = DecodeJpeg(result);
    EXPECT_EQ(decoded.width, 30);
    EXPECT_EQ(decoded.height, 45);
}

// The keep-smaller rule weighs the whole result, carried profile included:
// a source one byte smaller than it is kept, one as large is not.
TEST_F(MetadataBatch, KeepSmallerWeighsTheCarriedProfileToo) {
    JpegRecipe recipe;
    recipe.width = 96;
    recipe.height = 64;
    recipe.quality = 20;
    recipe.optimize = true;
    const Bytes encoded = MakeJpeg(recipe);
    const Bytes exif = Segment(0xE1, OrientedExif(1, 96, 64));
    const std::vector<Bytes> chunks = IccChunks(Filler(3000, 0x41), 2);
    const Bytes base = WithSegments(encoded, {exif, chunks[0], chunks[1]});
    WriteBytes(m_dir / "base.jpg", base);
    const Bytes composed =
        Cat({kSoi, exif, chunks[0], chunks[1], Tail(FreshEncoding(m_dir / "base.jpg", 80))});
    ASSERT_LT(base.size() + 1, composed.size());

    // Padding behind EOI moves the source's size, not its pixels.
    Bytes smaller = base, equal = base;
    smaller.resize(composed.size() - 1, 0);
    equal.resize(composed.size(), 0);
    WriteBytes(Source("smaller.jpg"), smaller);
    WriteBytes(Source("equal.jpg"), equal);
    const std::string out = Run({});
    EXPECT_EQ(ReadBytes(out + "/smaller.jpg"), smaller);
    EXPECT_EQ(ReadBytes(out + "/equal.jpg"), composed);
}

// Files without a colour profile come out exactly as before: a generated tree
// with and without Exif, with XMP first, comments, Photoshop and MPF
// segments, grey and CMYK pictures, an Orientation tag, small files that keep
// their bytes and a subfolder.
TEST_F(MetadataBatch, FilesWithoutProfileGiveTodaysResults) {
    MakeDir(Source("sub"));
    WritePhoto(Source("plain.jpg"), 150, 100, 1, 97);
    JpegRecipe coarse;
    coarse.width = 96;
    coarse.height = 64;
    coarse.quality = 20;
    coarse.optimize = true;
    WriteJpeg(Source("coarse.jpg"), coarse);
    coarse.app1Payloads = {OrientedExif(1, 96, 64)};
    WriteJpeg(Source("sub/coarse-exif.jpg"), coarse);

    JpegRecipe exif;
    exif.width = 140;
    exif.height = 90;
    exif.quality = 95;
    exif.app1Payloads = {OrientedExif(1, 4000, 3000, true)};
    WriteJpeg(Source("exif.jpg"), exif);
    exif.app1Payloads = {OrientedExif(6, 4000, 3000)};
    WriteJpeg(Source("lying.jpg"), exif);
    const Bytes xmp =
        Cat({{'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
              '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0},
             Filler(200)});
    // An XMP packet alone (behind it an Exif block would be carried too).
    exif.app1Payloads = {xmp};
    WriteJpeg(Source("sub/xmp-first.jpg"), exif);

    exif.app1Payloads = {};
    const Bytes encoded = MakeJpeg(exif);
    const Bytes mpf = Segment(0xE2, Cat({{'M', 'P', 'F', 0}, Filler(60)}));
    const Bytes photoshop = Segment(
        0xED,
        Cat({{'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0}, Filler(80)}));
    const Bytes comment = Segment(0xFE, {'a', ' ', 'c', 'o', 'm', 'm', 'e', 'n', 't'});
    WriteBytes(
        Source("segments.jpg"),
        WithSegments(encoded, {comment, Segment(0xE1, OrientedExif(1, 140, 90)), mpf, photoshop}));
    JpegRecipe grey;
    grey.components = 1;
    grey.inSpace = JCS_GRAYSCALE;
    grey.quality = 98;
    WriteJpeg(Source("sub/grey.jpg"), grey);
    JpegRecipe cmyk;
    cmyk.components = 4;
    cmyk.inSpace = JCS_CMYK;
    cmyk.quality = 98;
    cmyk.app1Payloads = {OrientedExif(1, 64, 48, true)};
    WriteJpeg(Source("cmyk.jpg"), cmyk);

    const std::vector<std::string> names = {
        "plain.jpg", "coarse.jpg",          "exif.jpg",          "lying.jpg",   "segments.jpg",
        "cmyk.jpg",  "sub/coarse-exif.jpg", "sub/xmp-first.jpg", "sub/grey.jpg"};
    for (const std::string& name : names) {
        const SegmentScan scan = ScanSegments(Source(name));
        ASSERT_TRUE(scan.complete()) << name;
        ASSERT_TRUE(std::none_of(scan.segments.begin(), scan.segments.end(), IsIccChunk)) << name;
    }

    struct OptionCase {
        const char* name;
        std::vector<std::string> options;
        unsigned resize;
        bool turn;
    };
    for (const OptionCase& c : {OptionCase{"plain", {"-r"}, 0, false},
                                OptionCase{"resize", {"-r", "--resize", "100"}, 100, false},
                                OptionCase{"turn", {"-r", "--rotate", "cw"}, 0, true}}) {
        SCOPED_TRACE(c.name);
        const std::string out = Run(c.options, c.name);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const Bytes today = TodayResult(Source(name), c.resize, c.turn);
            ASSERT_FALSE(today.empty());
            EXPECT_EQ(ReadBytes(out + "/" + name), today);
        }
    }
    // The rule really went both ways in the plain run.
    const std::string plain = m_dir / "plain";
    EXPECT_EQ(ReadBytes(plain + "/coarse.jpg"), ReadBytes(Source("coarse.jpg")));
    EXPECT_NE(ReadBytes(plain + "/plain.jpg"), ReadBytes(Source("plain.jpg")));
}

// Pictures behind the first picture's EOI (an MPO's second picture, a phone's
// gain map) are not carried: the result ends with the fresh encoding.
TEST_F(MetadataBatch, PicturesBehindEoiAreNotCarried) {
    JpegRecipe recipe;
    recipe.width = 120;
    recipe.height = 80;
    recipe.quality = 97;
    recipe.app1Payloads = {OrientedExif(1, 120, 80)};
    JpegRecipe second;
    second.width = 60;
    second.height = 40;
    const Bytes first = MakeJpeg(recipe);
    WriteBytes(Source("mpo.jpg"), Cat({first, MakeJpeg(second)}));
    for (const char* policy : {"exif", "all"}) {
        SCOPED_TRACE(policy);
        const std::string out = Run({"--metadata", policy}, policy);
        EXPECT_EQ(ReadBytes(out + "/mpo.jpg"), Cat({kSoi, Segment(0xE1, OrientedExif(1, 120, 80)),
                                                    Tail(FreshEncoding(Source("mpo.jpg"), 80))}));
    }
}

// ---------------------------------------------------------------------------
// The metadata settings

// A camera-like file tagged by exiftool: Exif with GPS, XMP, IPTC, a comment
// and a colour profile, then a multi-picture index.
class MetadataPolicies : public MetadataBatch {
protected:
    void SetUp() override {
        MetadataBatch::SetUp();
        SKIP_WITHOUT_EXIFTOOL();
        SKIP_WITHOUT_PILLOW();
        m_profile = SrgbProfile(m_dir / "srgb.icc");
        ASSERT_FALSE(m_profile.empty());
        JpegRecipe recipe;
        recipe.width = 160;
        recipe.height = 100;
        recipe.quality = 97;
        const std::string tagged = m_dir / "tagged.jpg";
        WriteJpeg(tagged, recipe);
        const ProgramResult tagging = RunProgram(
            {kExiftool, "-q", "-overwrite_original", "-ICC_Profile<=" + m_dir / "srgb.icc",
             "-EXIF:Make=Korvane Test", "-EXIF:ExifImageWidth=160", "-EXIF:ExifImageHeight=100",
             "-GPSLatitude=37.5", "-GPSLatitudeRef=N", "-XMP:Title=Harbour", "-XMP:Subject=boats",
             "-IPTC:Keywords=boat", "-IPTC:City=Busan", "-Comment=a comment", tagged});
        ASSERT_EQ(tagging.status, 0) << tagging.err;
        const Bytes bytes = ReadBytes(tagged);
        const Bytes mpf = Segment(0xE2, Cat({{'M', 'P', 'F', 0}, Filler(40)}));
        WriteBytes(Source("camera.jpg"),
                   Cat({Bytes(bytes.begin(), bytes.begin() + 2), mpf, Tail(bytes)}));
        ASSERT_EQ(Tag(Source("camera.jpg"), "XMP:Title"), "Harbour");
        ASSERT_EQ(Tag(Source("camera.jpg"), "IPTC:Keywords"), "boat");
    }

    // The segments the policy carries from the camera file, the first APP1
    // segment's dimension tags patched to the result's size.
    std::vector<JpegSegment> Carried(MetadataPolicy policy, int width, int height) {
        std::vector<JpegSegment> carried =
            SelectMetadata(ScanSegments(Source("camera.jpg")).segments, policy);
        if (!carried.empty() && carried.front().marker == 0xE1)
            PatchExifDimensions(carried.front().payload.data(),
                                static_cast<int>(carried.front().payload.size()), width, height);
        return carried;
    }

    Bytes m_profile;
};

TEST_F(MetadataPolicies, AllKeepsXmpAndIptcAsExiftoolReadsThem) {
    const std::string out = Run({"--metadata", "all"});
    const std::string result = out + "/camera.jpg";
    for (const char* tag :
         {"XMP:Title", "XMP:Subject", "IPTC:Keywords", "IPTC:City", "File:Comment", "EXIF:Make",
          "GPS:GPSLatitudeRef", "ICC_Profile:ProfileDescription"}) {
        SCOPED_TRACE(tag);
        const std::string value = Tag(Source("camera.jpg"), tag);
        EXPECT_FALSE(value.empty());
        EXPECT_EQ(Tag(result, tag), value);
    }
    EXPECT_EQ(Tag(result, "MPF:NumberOfImages"), "");
    EXPECT_EQ(ExiftoolProfile(result), m_profile);
    EXPECT_EQ(Cat({kSoi, Encode(Carried(MetadataPolicy::All, 160, 100)),
                   Tail(FreshEncoding(Source("camera.jpg"), 80))}),
              ReadBytes(result));
}

TEST_F(MetadataPolicies, ExifKeepsExifAndProfileOnly) {
    const std::string result = Run({}) + "/camera.jpg";
    EXPECT_EQ(Tag(result, "EXIF:Make"), "Korvane Test");
    EXPECT_EQ(Tag(result, "GPS:GPSLatitudeRef"), "North");
    EXPECT_EQ(ExiftoolProfile(result), m_profile);
    EXPECT_EQ(PillowProfile(result, m_dir / "pillow.icc"), m_profile);
    for (const char* tag : {"XMP:Title", "IPTC:Keywords", "File:Comment", "MPF:NumberOfImages"})
        EXPECT_EQ(Tag(result, tag), "") << tag;
    EXPECT_EQ(ReadBytes(result), Cat({kSoi, Encode(Carried(MetadataPolicy::Exif, 160, 100)),
                                      Tail(FreshEncoding(Source("camera.jpg"), 80))}));
}

// None keeps the colour profile alone, byte for byte: without it the
// colours would change.
TEST_F(MetadataPolicies, NoneKeepsTheProfileAlone) {
    const std::string result = Run({"--metadata", "none", "--resize", "120"}) + "/camera.jpg";
    EXPECT_EQ(ExiftoolProfile(result), m_profile);
    EXPECT_EQ(PillowProfile(result, m_dir / "pillow.icc"), m_profile);
    const std::vector<JpegSegment> chunks = Carried(MetadataPolicy::Exif, 0, 0);
    std::vector<JpegSegment> icc;
    std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(icc), IsIccChunk);
    ASSERT_FALSE(icc.empty());
    // The same as with --strip-icc (only the encoder's segments), the
    // profile's chunks in front.
    const std::string stripped =
        Run({"--metadata", "none", "--strip-icc", "--resize", "120"}, "stripped") + "/camera.jpg";
    EXPECT_EQ(ReadBytes(result), Cat({kSoi, Encode(icc), Tail(ReadBytes(stripped))}));
    for (const char* tag : {"EXIF:Make", "GPS:GPSLatitudeRef", "XMP:Title", "IPTC:Keywords"})
        EXPECT_EQ(Tag(result, tag), "") << tag;
}

// None with --strip-icc: no GPS tag, no Exif, XMP, IPTC, comment or
// profile; only what the encoder writes.
TEST_F(MetadataPolicies, NoneLeavesNothingButTheEncodersSegments) {
    const std::string result =
        Run({"--metadata", "none", "--strip-icc", "--resize", "120"}) + "/camera.jpg";
    const ProgramResult tags =
        RunProgram({kExiftool, "-s", "-a", "-G", "-EXIF:all", "-GPS:all", "-XMP:all", "-IPTC:all",
                    "-Photoshop:all", "-ICC_Profile:all", "-MPF:all", "-File:Comment", result});
    EXPECT_EQ(tags.out, "");
    EXPECT_EQ(Tag(result, "GPSLatitude"), "");
    const SegmentScan scan = ScanSegments(result);
    ASSERT_TRUE(scan.complete());
    for (const JpegSegment& segment : scan.segments) {
        const bool app = segment.marker >= 0xE0 && segment.marker <= 0xEF;
        if (!app && segment.marker != 0xFE) continue;
        EXPECT_EQ(segment.marker, 0xE0);
        EXPECT_EQ(Bytes(segment.payload.begin(), segment.payload.begin() + 5),
                  Bytes({'J', 'F', 'I', 'F', 0}));
    }
    const DecodedJpeg decoded = DecodeJpeg(ReadBytes(result));
    EXPECT_EQ(decoded.width, 120);
    EXPECT_EQ(decoded.height, 75);
}

// None and the keep-smaller rule: the source's bytes are copied only when the
// source carries nothing but what none carries too (the profile); otherwise
// the fresh encoding stays even when it is larger. The encoder's own kinds of
// segment (JFIF, Adobe) are no metadata; a comment or an Exif block are, and
// so is a profile under --strip-icc.
TEST_F(MetadataBatch, NoneCopiesTheSourceOnlyWhenItHasNoMetadata) {
    JpegRecipe coarse;
    coarse.width = 96;
    coarse.height = 64;
    coarse.quality = 20;
    coarse.optimize = true;
    WriteJpeg(Source("bare.jpg"), coarse);
    const Bytes encoded = MakeJpeg(coarse);
    JpegRecipe cmyk = coarse;
    cmyk.components = 4;
    cmyk.inSpace = JCS_CMYK;
    WriteJpeg(Source("adobe.jpg"), cmyk);
    coarse.app1Payloads = {OrientedExif(1, 96, 64)};
    WriteJpeg(Source("exif.jpg"), coarse);
    WriteBytes(Source("comment.jpg"), WithSegments(encoded, {Segment(0xFE, {'h', 'i'})}));
    WriteBytes(Source("profile.jpg"), WithSegments(encoded, IccChunks(Filler(16), 1)));

    const std::string out = Run({"--metadata", "none"});
    for (const char* name : {"bare.jpg", "adobe.jpg", "profile.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(Source(name)));
    }
    for (const char* name : {"exif.jpg", "comment.jpg"}) {
        SCOPED_TRACE(name);
        const Bytes result = ReadBytes(out + "/" + name);
        EXPECT_EQ(result, FreshEncoding(Source(name), 80));
        EXPECT_GT(result.size(), ReadBytes(Source(name)).size());
    }
    const std::string stripped = Run({"--metadata", "none", "--strip-icc"}, "stripped");
    EXPECT_EQ(ReadBytes(stripped + "/profile.jpg"), FreshEncoding(Source("profile.jpg"), 80));
    EXPECT_EQ(ReadBytes(stripped + "/bare.jpg"), ReadBytes(Source("bare.jpg")));
    // With the default setting every one of them keeps its bytes.
    const std::string exif = Run({}, "exif");
    for (const char* name : {"bare.jpg", "adobe.jpg", "exif.jpg", "comment.jpg", "profile.jpg"})
        EXPECT_EQ(ReadBytes(exif + "/" + name), ReadBytes(Source(name))) << name;
}

// Segments of the largest size travel unchanged, each within the 65,533
// bytes a segment holds, and the result stays a JPEG file, also when the
// Orientation tag of the largest Exif block is rewritten.
TEST_F(MetadataBatch, LargestSegmentsStayWithinTheirLimits) {
    JpegRecipe recipe;
    recipe.width = 80;
    recipe.height = 48;
    recipe.quality = 97;
    const Bytes encoded = MakeJpeg(recipe);
    Bytes exif = OrientedExif(3, 80, 48);
    exif = Cat({exif, Filler(kMaxSegmentPayload - exif.size(), 0x31)});
    const Bytes profile = Filler(3 * (kMaxSegmentPayload - 14), 0x52);
    const std::vector<Bytes> chunks = IccChunks(profile, 3);
    const Bytes comment = Segment(0xFE, Filler(kMaxSegmentPayload, 0x61));
    const Bytes app13 = Segment(0xED, Filler(kMaxSegmentPayload, 0x71));
    WriteBytes(Source("large.jpg"), WithSegments(encoded, {Segment(0xE1, exif), chunks[0], comment,
                                                           chunks[1], app13, chunks[2]}));

    const std::string out = Run({"--metadata", "all", "--rotate", "auto"});
    const Bytes result = ReadBytes(out + "/large.jpg");
    const SegmentScan scan = ScanSegments(result.data(), result.size());
    ASSERT_TRUE(scan.complete()) << scan.reason;
    for (const JpegSegment& segment : scan.segments)
        EXPECT_LE(segment.payload.size(), kMaxSegmentPayload);
    Bytes upright = OrientedExif(1, 80, 48);
    upright = Cat({upright, Filler(kMaxSegmentPayload - upright.size(), 0x31)});
    ASSERT_GE(scan.segments.size(), 6u);
    EXPECT_EQ(scan.segments[0].payload, upright);
    EXPECT_EQ(Encode({scan.segments.begin() + 1, scan.segments.begin() + 6}),
              Cat({chunks[0], comment, chunks[1], app13, chunks[2]}));
    EXPECT_TRUE(DecodeJpeg(result).ok);
}

// The segments ahead of SOS as (marker, payload size), however many.
std::vector<std::pair<int, size_t>> HeaderSegments(const Bytes& file) {
    std::vector<std::pair<int, size_t>> segments;
    for (size_t pos = 2; pos + 4 <= file.size() && file[pos] == 0xFF && file[pos + 1] != 0xDA;) {
        const size_t length = file[pos + 2] * 256u + file[pos + 3];
        segments.emplace_back(file[pos + 1], length - 2);
        pos += 2 + length;
    }
    return segments;
}

// What --metadata all carries is never cut: a header of up to 4,096
// segments and 32 MiB of segment data is carried whole, one segment or one
// byte more fails the file with "too much metadata" (no result, exit 1);
// --metadata none, which carries nothing, still recompresses it.
TEST_F(MetadataBatch, TooMuchMetadataFailsTheFileInsteadOfCuttingIt) {
    JpegRecipe recipe;
    recipe.width = 32;
    recipe.height = 24;
    const Bytes encoded = MakeJpeg(recipe);
    const std::vector<std::pair<int, size_t>> own = HeaderSegments(encoded);
    size_t ownBytes = 0;
    for (const auto& [marker, size] : own)
        ownBytes += size;
    // Comments up to the segment limit; APP13 blocks up to the byte limit.
    auto comments = [&](size_t extra) {
        std::vector<Bytes> segments(kMaxScanSegments - own.size() + extra,
                                    Segment(0xFE, {'h', 'i'}));
        return WithSegments(encoded, segments);
    };
    auto app13s = [&](size_t extra) {
        std::vector<Bytes> segments;
        size_t left = kMaxScanBytes - ownBytes + extra;
        for (unsigned char seed = 0; left > 0; ++seed) {
            const size_t size = std::min(left, kMaxSegmentPayload);
            segments.push_back(Segment(0xED, Filler(size, seed)));
            left -= size;
        }
        return WithSegments(encoded, segments);
    };
    const struct {
        const char* name;
        Bytes file;
        bool carried;
    } cases[] = {
        {"SegmentsAtTheLimit", comments(0), true},
        {"OneSegmentMore", comments(1), false},
        {"BytesAtTheLimit", app13s(0), true},
        {"OneByteMore", app13s(1), false},
    };
    for (const auto& c : cases)
        WriteBytes(Source(std::string(c.name) + ".jpg"), c.file);

    const std::string out = m_dir / "all";
    MakeDir(out);
    const ProgramResult run = RunProgram({"/usr/bin/env", "LC_ALL=en_US.UTF-8", KorvaneBatchPath(),
                                          "--metadata", "all", m_src, out});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = out + "/" + c.name + ".jpg";
        const std::string failure = Source(std::string(c.name) + ".jpg: too much metadata");
        if (!c.carried) {
            EXPECT_FALSE(FileExists(result));
            EXPECT_NE(run.err.find(failure), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.err.find(failure), std::string::npos) << run.err;
        // Every comment and APP13 block of the source, in its order.
        std::vector<std::pair<int, size_t>> carried = HeaderSegments(c.file);
        std::vector<std::pair<int, size_t>> found = HeaderSegments(ReadBytes(result));
        std::erase_if(carried, [](const auto& s) { return s.first != 0xFE && s.first != 0xED; });
        std::erase_if(found, [](const auto& s) { return s.first != 0xFE && s.first != 0xED; });
        EXPECT_EQ(found, carried);
        EXPECT_TRUE(DecodeJpeg(ReadBytes(result)).ok);
    }

    const std::string none = Run({"--metadata", "none"}, "none");
    for (const auto& c : cases)
        EXPECT_TRUE(DecodeJpeg(ReadBytes(none + "/" + c.name + ".jpg")).ok) << c.name;
}

// ---------------------------------------------------------------------------
// --rotate auto

// The picture a camera stores for an upright one under that orientation.
Bytes StoredPicture(const Bytes& upright, int uw, int uh, int c, int orientation, int& sw,
                    int& sh) {
    const bool swapped = orientation >= 5;
    sw = swapped ? uh : uw;
    sh = swapped ? uw : uh;
    Bytes stored(upright.size());
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const Point p = UprightPlace(orientation, x, y, sw, sh);
            std::memcpy(&stored[(static_cast<size_t>(y) * sw + x) * c],
                        &upright[(static_cast<size_t>(p.y) * uw + p.x) * c], c);
        }
    return stored;
}

// The upright picture that a stored one shows under that orientation.
Bytes UprightPicture(const Bytes& stored, int sw, int sh, int c, int orientation, int& uw,
                     int& uh) {
    const bool swapped = orientation >= 5;
    uw = swapped ? sh : sw;
    uh = swapped ? sw : sh;
    Bytes upright(stored.size());
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const Point p = UprightPlace(orientation, x, y, sw, sh);
            std::memcpy(&upright[(static_cast<size_t>(p.y) * uw + p.x) * c],
                        &stored[(static_cast<size_t>(y) * sw + x) * c], c);
        }
    return upright;
}

std::string OrientedName(int orientation) {
    char name[16];
    std::snprintf(name, sizeof name, "o%d.jpg", orientation);
    return name;
}

// A grey picture of flat 8 x 8 blocks, 48 x 32: stored in any orientation
// at quality 100 it decodes to exactly its pixels, so all eight stored files
// hold the same upright picture.
constexpr int kBlockWidth = 48, kBlockHeight = 32;

Bytes BlockPicture() {
    Bytes pixels(kBlockWidth * kBlockHeight);
    for (int y = 0; y < kBlockHeight; ++y)
        for (int x = 0; x < kBlockWidth; ++x)
            pixels[y * kBlockWidth + x] =
                static_cast<unsigned char>(16 + ((x / 8) * 37 + (y / 8) * 61) % 224);
    return pixels;
}

// The stored picture at quality 100, the given APP1 payloads after SOI: it
// decodes to exactly its pixels.
Bytes StoredFile(const Bytes& stored, int width, int height, std::vector<Bytes> app1 = {}) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.components = 1;
    recipe.inSpace = JCS_GRAYSCALE;
    recipe.quality = 100;
    recipe.app1Payloads = std::move(app1);
    return MakeJpeg(recipe, stored);
}

// The eight orientations of one upright picture: every result is the encoding
// of the upright picture itself, behind the Exif block now saying 1.
TEST_F(MetadataBatch, EveryOrientationComesOutAsTheUprightPicture) {
    const Bytes upright = BlockPicture();
    for (int o = 1; o <= 8; ++o) {
        int sw = 0, sh = 0;
        const Bytes stored = StoredPicture(upright, kBlockWidth, kBlockHeight, 1, o, sw, sh);
        const Bytes file = StoredFile(
            stored, sw, sh,
            {OrientedExif(o, static_cast<uint32_t>(sw), static_cast<uint32_t>(sh), o % 2 == 0)});
        // The premise: each stored file holds exactly its pixels.
        ASSERT_EQ(DecodeJpeg(file).pixels, stored) << o;
        WriteBytes(Source(OrientedName(o)), file);
    }

    const std::string out = Run({"--rotate", "auto"});
    const Bytes fresh = EncodeRaster(upright, kBlockWidth, kBlockHeight, 1);
    const DecodedJpeg freshPixels = DecodeJpeg(fresh);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Bytes result = ReadBytes(out + "/" + OrientedName(o));
        const Bytes expected =
            Cat({kSoi, Segment(0xE1, OrientedExif(1, kBlockWidth, kBlockHeight, o % 2 == 0)),
                 Tail(fresh)});
        const Bytes source = ReadBytes(Source(OrientedName(o)));
        // Orientation 1 moves nothing, so the keep-smaller rule applies.
        EXPECT_EQ(result, o == 1 && source.size() < expected.size() ? source : expected);
        const DecodedJpeg decoded = DecodeJpeg(result);
        ASSERT_TRUE(decoded.ok);
        EXPECT_EQ(decoded.width, kBlockWidth);
        EXPECT_EQ(decoded.height, kBlockHeight);
        if (o > 1) {
            EXPECT_EQ(decoded.pixels, freshPixels.pixels);
        }
    }
}

// None drops the Orientation tag, so it turns the picture as auto would: the
// eight orientations all come out as the upright picture without a tag,
// their colour profile carried byte for byte (and left out with
// --strip-icc). A manual turn asked for is done instead.
TEST_F(MetadataBatch, NoneTurnsUprightAndKeepsTheProfile) {
    const Bytes upright = BlockPicture();
    const std::vector<Bytes> chunks = IccChunks(Filler(900, 0x52), 2);
    std::vector<Bytes> storedPictures;
    for (int o = 1; o <= 8; ++o) {
        int sw = 0, sh = 0;
        const Bytes stored = StoredPicture(upright, kBlockWidth, kBlockHeight, 1, o, sw, sh);
        storedPictures.push_back(stored);
        const Bytes encoded = StoredFile(stored, sw, sh);
        ASSERT_EQ(DecodeJpeg(encoded).pixels, stored) << o;
        WriteBytes(Source(OrientedName(o)),
                   WithSegments(encoded, {Segment(0xE1, OrientedExif(o, static_cast<uint32_t>(sw),
                                                                     static_cast<uint32_t>(sh))),
                                          chunks[0], chunks[1]}));
    }

    const Bytes fresh = EncodeRaster(upright, kBlockWidth, kBlockHeight, 1);
    const std::string none = Run({"--metadata", "none"}, "none");
    const std::string strip = Run({"--metadata", "none", "--strip-icc"}, "strip");
    const std::string turned = Run({"--metadata", "none", "--rotate", "180"}, "turned");
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        // Orientation 1 is not turned, but its source holds an Exif block
        // that none leaves out, so it is encoded afresh too.
        EXPECT_EQ(ReadBytes(none + "/" + OrientedName(o)),
                  Cat({kSoi, chunks[0], chunks[1], Tail(fresh)}));
        EXPECT_EQ(ReadBytes(strip + "/" + OrientedName(o)), fresh);
        // A half turn of the stored picture (of one component: its bytes
        // in reverse order).
        const Bytes& stored = storedPictures[o - 1];
        const Bytes halfTurn(stored.rbegin(), stored.rend());
        const int sw = o >= 5 ? kBlockHeight : kBlockWidth;
        const int sh = o >= 5 ? kBlockWidth : kBlockHeight;
        EXPECT_EQ(ReadBytes(turned + "/" + OrientedName(o)),
                  Cat({kSoi, chunks[0], chunks[1], Tail(EncodeRaster(halfTurn, sw, sh, 1))}));
    }
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed; the bytes were checked";
    for (int o = 1; o <= 8; ++o)
        EXPECT_EQ(Tag(none + "/" + OrientedName(o), "Orientation"), "") << o;
}

// A photograph-like colour picture in each orientation, resized in the same
// run: the result is byte for byte what the program's decoding of the stored
// file, turned and mirrored here and encoded by the codec, gives.
TEST_F(MetadataBatch, EveryOrientationMatchesTheTurnDoneHere) {
    constexpr int uw = 64, uh = 40;
    const Bytes upright = MakePattern(uw, uh, 3, 7);
    for (int o = 1; o <= 8; ++o) {
        int sw = 0, sh = 0;
        JpegRecipe recipe;
        recipe.quality = 90;
        recipe.app1Payloads = {OrientedExif(o, 4000, 2500, o % 3 == 0)};
        const Bytes stored = StoredPicture(upright, uw, uh, 3, o, sw, sh);
        recipe.width = sw;
        recipe.height = sh;
        WriteJpeg(Source(OrientedName(o)), recipe, stored);
    }
    const std::string out = Run({"--rotate", "auto"});
    const CJpegCodec codec;
    for (int o = 2; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Raster decoded = codec.DecodeFile(Source(OrientedName(o)));
        ASSERT_FALSE(decoded.pixels.empty());
        int w = 0, h = 0;
        const Bytes turned = UprightPicture(
            Bytes(decoded.pixels.data(), decoded.pixels.data() + decoded.pixels.size()),
            decoded.width, decoded.height, 3, o, w, h);
        ASSERT_EQ(w, uw);
        ASSERT_EQ(h, uh);
        EXPECT_EQ(ReadBytes(out + "/" + OrientedName(o)),
                  Cat({kSoi, Segment(0xE1, OrientedExif(1, uw, uh, o % 3 == 0)),
                       Tail(EncodeRaster(turned, uw, uh, 3))}));
    }

    // Resized first (longer side 32), then turned; the dimension tags say so.
    const std::string resized = Run({"--rotate", "auto", "--resize", "32"}, "resized");
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const Bytes result = ReadBytes(resized + "/" + OrientedName(o));
        const DecodedJpeg decoded = DecodeJpeg(result);
        EXPECT_EQ(decoded.width, 32);
        EXPECT_EQ(decoded.height, 20);
        const SegmentScan scan = ScanSegments(result.data(), result.size());
        ASSERT_FALSE(scan.segments.empty());
        EXPECT_EQ(scan.segments[0].payload, OrientedExif(1, 32, 20, o % 3 == 0));
    }
}

// Without the tag, with 1 and with a value outside 1..8 nothing turns and the
// tag stays: each result is byte for byte the one of a run without rotation
// (the keep-smaller rule included).
TEST_F(MetadataBatch, NothingToTurnGivesTheResultOfNoRotation) {
    WritePhoto(Source("untagged.jpg"), 80, 50, 3, 97);
    JpegRecipe coarse;
    coarse.width = 80;
    coarse.height = 50;
    coarse.quality = 20;
    coarse.optimize = true;
    WriteJpeg(Source("untagged-coarse.jpg"), coarse);
    coarse.app1Payloads = {OrientedExif(1, 80, 50)};
    WriteJpeg(Source("upright-coarse.jpg"), coarse);
    coarse.app1Payloads = {OrientedExif(9, 80, 50)};
    WriteJpeg(Source("invalid-coarse.jpg"), coarse);
    JpegRecipe fine;
    fine.width = 80;
    fine.height = 50;
    fine.quality = 97;
    fine.app1Payloads = {OrientedExif(0, 80, 50, true)};
    WriteJpeg(Source("zero.jpg"), fine);

    const std::string automatic = Run({"--rotate", "auto"}, "auto");
    const std::string none = Run({}, "none");
    EXPECT_EQ(ListTree(automatic), ListTree(none));
    for (const std::string& name : ListTree(none))
        EXPECT_EQ(ReadBytes(automatic + "/" + name), ReadBytes(none + "/" + name)) << name;
    EXPECT_EQ(ReadBytes(none + "/upright-coarse.jpg"), ReadBytes(Source("upright-coarse.jpg")));
    EXPECT_EQ(ReadBytes(none + "/invalid-coarse.jpg"), ReadBytes(Source("invalid-coarse.jpg")));
}

// An XMP packet ahead of the Exif block (the first APP1 is no Exif): the
// Orientation is read from the Exif block behind it, so auto and none turn
// the picture upright; exif carries the packet as the first APP1 and the
// Exif block behind it, dimensions patched (and the tag set to 1 where the
// picture was turned); all patches it where it stands.
TEST_F(MetadataBatch, ExifBehindAnXmpPacketKeepsTheOrientation) {
    const Bytes upright = BlockPicture();
    const int o = 6;
    int sw = 0, sh = 0;
    const Bytes stored = StoredPicture(upright, kBlockWidth, kBlockHeight, 1, o, sw, sh);
    const Bytes encoded = StoredFile(stored, sw, sh);
    ASSERT_EQ(DecodeJpeg(encoded).pixels, stored);
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmp:CreatorTool=\"Korvane Test\"/></rdf:RDF></x:xmpmeta>";
    Bytes xmpPayload(kXmpHeader, kXmpHeader + sizeof kXmpHeader);
    xmpPayload.insert(xmpPayload.end(), packet.begin(), packet.end());
    const Bytes xmp = Segment(0xE1, xmpPayload);
    const Bytes comment = Segment(0xFE, Bytes{'h', 'i'});
    // Stale dimensions in the source's Exif block: the results give the real ones.
    WriteBytes(Source("xmp-first.jpg"),
               WithSegments(encoded, {xmp, comment, Segment(0xE1, OrientedExif(o, 999, 999))}));

    const Bytes turned = Tail(EncodeRaster(upright, kBlockWidth, kBlockHeight, 1));
    const Bytes asStored = Tail(EncodeRaster(stored, sw, sh, 1));
    const Bytes exifTurned = Segment(0xE1, OrientedExif(1, kBlockWidth, kBlockHeight));
    const Bytes exifStored =
        Segment(0xE1, OrientedExif(o, static_cast<uint32_t>(sw), static_cast<uint32_t>(sh)));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"exif", {}, Cat({kSoi, xmp, exifStored, asStored})},
        {"auto", {"--rotate", "auto"}, Cat({kSoi, xmp, exifTurned, turned})},
        {"none", {"--metadata", "none"}, Cat({kSoi, turned})},
        {"all-auto",
         {"--metadata", "all", "--rotate", "auto"},
         Cat({kSoi, xmp, comment, exifTurned, turned})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Run(c.options, c.name);
        EXPECT_EQ(ReadBytes(out + "/xmp-first.jpg"), c.expected);
    }
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool is not installed; the bytes were checked";
    EXPECT_EQ(Tag(m_dir / "exif/xmp-first.jpg", "EXIF:Orientation#"), std::to_string(o));
    EXPECT_EQ(Tag(m_dir / "exif/xmp-first.jpg", "XMP:CreatorTool"), "Korvane Test");
    EXPECT_EQ(Tag(m_dir / "auto/xmp-first.jpg", "EXIF:Orientation#"), "1");
    EXPECT_EQ(Tag(m_dir / "auto/xmp-first.jpg", "EXIF:ExifImageWidth"),
              std::to_string(kBlockWidth));
}

// A manual turn leaves the tag as it was; auto sets it to 1. exiftool reads
// the results so.
TEST_F(MetadataBatch, ExiftoolReadsTheOrientationOfTheResults) {
    SKIP_WITHOUT_EXIFTOOL();
    for (int o = 1; o <= 8; ++o) {
        JpegRecipe recipe;
        recipe.width = 40;
        recipe.height = 24;
        recipe.seed = static_cast<unsigned>(o);
        const std::string path = Source(OrientedName(o));
        WriteJpeg(path, recipe);
        // Written by exiftool itself this time.
        const ProgramResult tagging =
            RunProgram({kExiftool, "-q", "-overwrite_original", "-EXIF:Make=Korvane Test",
                        "-EXIF:Orientation#=" + std::to_string(o), path});
        ASSERT_EQ(tagging.status, 0) << tagging.err;
    }
    const std::string automatic = Run({"--rotate", "auto"}, "auto");
    const std::string manual = Run({"--rotate", "cw"}, "manual");
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        EXPECT_EQ(Tag(automatic + "/" + OrientedName(o), "EXIF:Orientation#"), "1");
        EXPECT_EQ(Tag(automatic + "/" + OrientedName(o), "EXIF:Make"), "Korvane Test");
        EXPECT_EQ(Tag(manual + "/" + OrientedName(o), "EXIF:Orientation#"), std::to_string(o));
        const DecodedJpeg decoded = DecodeJpeg(ReadBytes(automatic + "/" + OrientedName(o)));
        EXPECT_EQ(decoded.width, o >= 5 ? 24 : 40);
        EXPECT_EQ(decoded.height, o >= 5 ? 40 : 24);
    }
}

// ---------------------------------------------------------------------------
// --no-enlarge

TEST_F(MetadataBatch, NoEnlargeLeavesSmallPicturesAsWithoutResize) {
    WritePhoto(Source("large.jpg"), 200, 100, 1, 90);
    WritePhoto(Source("small-fine.jpg"), 50, 30, 2, 97);
    WritePhoto(Source("exact.jpg"), 60, 80, 3, 97);  // the longer side is the limit
    JpegRecipe coarse;
    coarse.width = 60;
    coarse.height = 40;
    coarse.quality = 20;
    coarse.optimize = true;
    coarse.app1Payloads = {OrientedExif(1, 60, 40)};
    WriteJpeg(Source("small-coarse.jpg"), coarse);

    const std::string out = Run({"--resize", "80", "--no-enlarge"});
    const std::string plain = Run({}, "plain");
    const std::string enlarged = Run({"--resize", "80"}, "enlarged");

    const DecodedJpeg large = DecodeJpeg(ReadBytes(out + "/large.jpg"));
    EXPECT_EQ(large.width, 80);
    EXPECT_EQ(large.height, 40);
    EXPECT_EQ(ReadBytes(out + "/large.jpg"), ReadBytes(enlarged + "/large.jpg"));
    for (const char* name : {"small-fine.jpg", "exact.jpg", "small-coarse.jpg"}) {
        SCOPED_TRACE(name);
        const DecodedJpeg source = DecodeJpeg(ReadBytes(Source(name)));
        const DecodedJpeg result = DecodeJpeg(ReadBytes(out + "/" + name));
        EXPECT_EQ(result.width, source.width);
        EXPECT_EQ(result.height, source.height);
        EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(plain + "/" + name));
    }
    // The keep-smaller rule: the small file whose re-encode would be larger
    // keeps its bytes; the fine one gets its fresh encoding.
    EXPECT_EQ(ReadBytes(out + "/small-coarse.jpg"), ReadBytes(Source("small-coarse.jpg")));
    EXPECT_EQ(ReadBytes(out + "/small-fine.jpg"), FreshEncoding(Source("small-fine.jpg"), 80));

    // Without the option small pictures are still brought up to the limit.
    const DecodedJpeg up = DecodeJpeg(ReadBytes(enlarged + "/small-coarse.jpg"));
    EXPECT_EQ(up.width, 80);
    EXPECT_EQ(up.height, 53);
    EXPECT_NE(ReadBytes(enlarged + "/small-coarse.jpg"), ReadBytes(Source("small-coarse.jpg")));
}

}  // namespace
