// Pictures behind the first one (a phone's HDR gain map, an MPO's second
// view), seen from outside: the real korvane-batch on files made here, the
// results read by exiftool (the rebuilt MPF index and the XMP container
// lengths) and by Pillow (an MPO of two frames). Skipped, saying so, where
// exiftool or Pillow is missing.
#include "fileio/FileUtils.h"
#include "jpegfile/MetadataSegments.h"
#include "jpegfile/MpfIndex.h"
#include "tests/support/FreshEncoding.h"
#include "tests/support/PhonePictures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace korvane;
using namespace phone;

namespace {

const char kExiftool[] = "/usr/bin/exiftool";
const char kPython[] = "/usr/bin/python3";

bool HaveTools() {
    return FileExists(kExiftool) && FileExists(kPython) &&
           RunProgram({kPython, "-c", "import PIL.MpoImagePlugin"}).status == 0;
}

#define SKIP_WITHOUT_TOOLS()                                                                 \
    do {                                                                                     \
        if (!HaveTools())                                                                    \
            GTEST_SKIP() << "exiftool or python3 with Pillow is missing (scripts/bootstrap " \
                            "installs libimage-exiftool-perl and python3-pil)";              \
    } while (0)

// exiftool's reading of one file as JSON, for the given tags.
nlohmann::json Exiftool(const std::string& path, const std::vector<std::string>& tags) {
    std::vector<std::string> args = {kExiftool, "-j", "-n"};
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back(path);
    const ProgramResult run = RunProgram(args);
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json all = nlohmann::json::parse(run.out, nullptr, false);
    return all.is_array() && !all.empty() ? all[0] : nlohmann::json::object();
}

// What Pillow makes of a file: its format, its frames, the second frame's size.
struct PillowView {
    std::string format;
    int frames = 0;
    int secondWidth = 0, secondHeight = 0;
};

// Pillow 9.4 gives every frame the first one's size and reads a frame's
// first APP1 segment as Exif even when it is XMP, so the second frame is
// decoded from where Pillow's reading of the index puts it.
PillowView Pillow(const std::string& path) {
    const ProgramResult run =
        RunProgram({kPython, "-c",
                    "import io, sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                    "n = getattr(im, 'n_frames', 1)\nw = h = 0\n"
                    "if n > 1:\n"
                    "    start = im._MpoImageFile__mpoffsets[1]\n"
                    "    size = im.mpinfo[0xB002][1]['Size']\n"
                    "    data = open(sys.argv[1], 'rb').read()[start:start + size]\n"
                    "    second = Image.open(io.BytesIO(data))\n    second.load()\n"
                    "    w, h = second.size\n"
                    "print(im.format, n, w, h)\n",
                    path});
    EXPECT_EQ(run.status, 0) << run.err;
    PillowView view;
    char format[16] = {};
    if (std::sscanf(run.out.c_str(), "%15s %d %d %d", format, &view.frames, &view.secondWidth,
                    &view.secondHeight) == 4)
        view.format = format;
    return view;
}

class PhonePictures : public ::testing::Test {
protected:
    void SetUp() override { MakeDir(m_src); }
    std::string Source(const std::string& name) const { return m_src + "/" + name; }

    ProgramResult RunBatch(const std::vector<std::string>& options, const std::string& out) {
        const std::string folder = m_dir / out;
        MakeDir(folder);
        // --quiet: nothing on stderr but failures and notes.
        std::vector<std::string> args = {KorvaneBatchPath(), "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {m_src, folder});
        return RunProgram(args);
    }
    std::string Run(const std::vector<std::string>& options, const std::string& out) {
        const ProgramResult run = RunBatch(options, out);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return m_dir / out;
    }

    // An in-place run over a folder of its own holding the given files.
    ProgramResult RunInPlace(const std::vector<std::string>& options, const std::string& folder,
                             const std::vector<std::pair<std::string, Bytes>>& files) {
        const std::string path = m_dir / folder;
        MakeDir(path);
        for (const auto& [name, bytes] : files)
            WriteBytes(path + "/" + name, bytes);
        std::vector<std::string> args = {KorvaneBatchPath(), "--quiet", "--in-place"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {path, path});
        return RunProgram(args);
    }

    TempDir m_dir;
    const std::string m_src = m_dir / "source";
};

bool EndsWith(const Bytes& bytes, const Bytes& tail) {
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// Item:Length of each item of the XMP container directory, as exiftool reads
// them (0 where an item has none).
std::vector<size_t> ItemLengths(const std::string& path) {
    const ProgramResult run =
        RunProgram({kExiftool, "-j", "-n", "-struct", "-XMP-Container:Directory", path});
    const nlohmann::json all = nlohmann::json::parse(run.out, nullptr, false);
    std::vector<size_t> lengths;
    if (!all.is_array() || all.empty() || !all[0].contains("Directory")) return lengths;
    for (const nlohmann::json& entry : all[0]["Directory"])
        lengths.push_back(entry.contains("Item") ? entry["Item"].value("Length", size_t{0}) : 0);
    return lengths;
}

// One file of a run and what its result must be.
struct Expected {
    const char* name;
    int width, height;              // the first picture
    int secondWidth, secondHeight;  // 0: no picture behind it
    bool secondUnchanged;
    bool samePixels = false;  // both pictures decode to the source's pixels
};

struct RunCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<Expected> files;
};

// Plain, resized, turned by hand and by the tag, and none: the second
// picture follows the first (same factor, same move) or is dropped with
// none; exiftool finds it where the rebuilt index says, Pillow opens the
// result as an MPO of two frames, and the container length is its length.
TEST_F(PhonePictures, SecondPictureFollowsTheFirst) {
    SKIP_WITHOUT_TOOLS();
    const UltraHdr hdr = MakeUltraHdr(1);
    const UltraHdr hdr6 = MakeUltraHdr(6);
    const Mpo mpo = MakeMpo();
    WriteBytes(Source("hdr.jpg"), hdr.file);
    WriteBytes(Source("hdr6.jpg"), hdr6.file);
    WriteBytes(Source("mpo.jpg"), mpo.file);
    // The premise: exiftool and Pillow read the sources as made.
    ASSERT_EQ(Exiftool(Source("hdr.jpg"), {"-MPF:NumberOfImages"})["NumberOfImages"], 2);
    ASSERT_EQ(Pillow(Source("mpo.jpg")).frames, 2);
    const std::vector<Bytes> sources = {hdr.gainMap, hdr6.gainMap, mpo.second};

    const std::vector<RunCase> cases = {
        {"plain",
         {},
         {{"hdr.jpg", 160, 120, 40, 30, true},
          {"hdr6.jpg", 160, 120, 40, 30, true},
          {"mpo.jpg", 120, 90, 120, 90, true}}},
        {"resized",
         {"--resize", "80"},
         {{"hdr.jpg", 80, 60, 20, 15, false},
          {"hdr6.jpg", 80, 60, 20, 15, false},
          {"mpo.jpg", 80, 60, 80, 60, false}}},
        {"cw",
         {"--rotate", "cw"},
         {{"hdr.jpg", 120, 160, 30, 40, false},
          {"hdr6.jpg", 120, 160, 30, 40, false},
          {"mpo.jpg", 90, 120, 90, 120, false}}},
        {"auto",
         {"--rotate", "auto"},
         {{"hdr.jpg", 160, 120, 40, 30, true},
          {"hdr6.jpg", 120, 160, 30, 40, false},
          {"mpo.jpg", 120, 90, 120, 90, true}}},
        {"resized-auto-all",
         {"--resize", "100", "--rotate", "auto", "--metadata", "all"},
         {{"hdr.jpg", 100, 75, 25, 18, false},
          {"hdr6.jpg", 75, 100, 18, 25, false},
          {"mpo.jpg", 100, 75, 100, 75, false}}},
        {"lossless",
         {"--lossless"},
         {{"hdr.jpg", 160, 120, 40, 30, false, true},
          {"hdr6.jpg", 160, 120, 40, 30, false, true},
          {"mpo.jpg", 120, 90, 120, 90, false, true}}},
        {"lossless-progressive",
         {"--lossless", "--progressive"},
         {{"hdr.jpg", 160, 120, 40, 30, false, true},
          {"hdr6.jpg", 160, 120, 40, 30, false, true},
          {"mpo.jpg", 120, 90, 120, 90, false, true}}},
        {"none",
         {"--metadata", "none"},
         {{"hdr.jpg", 160, 120, 0, 0, false},
          {"hdr6.jpg", 120, 160, 0, 0, false},
          {"mpo.jpg", 120, 90, 0, 0, false}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Run(c.options, c.name);
        for (size_t i = 0; i < c.files.size(); ++i) {
            const Expected& e = c.files[i];
            SCOPED_TRACE(e.name);
            const std::string path = out + "/" + e.name;
            const Bytes result = ReadBytes(path);
            const nlohmann::json tags = Exiftool(
                path, {"-File:ImageWidth", "-File:ImageHeight", "-MPF:all", "-XMP-Container:all"});
            EXPECT_EQ(tags.value("ImageWidth", 0), e.width);
            EXPECT_EQ(tags.value("ImageHeight", 0), e.height);
            const PillowView pillow = Pillow(path);
            if (e.secondWidth == 0) {
                EXPECT_FALSE(tags.contains("NumberOfImages"));
                EXPECT_EQ(pillow.format, "JPEG");
                EXPECT_EQ(pillow.frames, 1);
                const DecodedJpeg decoded = DecodeJpeg(result);
                EXPECT_EQ(decoded.width, e.width);
                // Nothing behind the first picture's EOI.
                EXPECT_EQ(result[result.size() - 2], 0xFF);
                EXPECT_EQ(result[result.size() - 1], 0xD9);
                continue;
            }
            ASSERT_EQ(tags.value("NumberOfImages", 0), 2) << tags.dump();
            // exiftool gives the second picture's place as the file sees it.
            const size_t start = tags.value("MPImageStart", size_t{0});
            const size_t length = tags.value("MPImageLength", size_t{0});
            ASSERT_GT(start, 0u);
            ASSERT_EQ(start + length, result.size());
            const Bytes second(result.begin() + static_cast<long>(start), result.end());
            const DecodedJpeg decoded = DecodeJpeg(second);
            ASSERT_TRUE(decoded.ok);
            EXPECT_EQ(decoded.width, e.secondWidth);
            EXPECT_EQ(decoded.height, e.secondHeight);
            if (e.secondUnchanged) {
                EXPECT_EQ(second, sources[i]);
            }
            // The first picture ends where the second begins.
            const DecodedJpeg first =
                DecodeJpeg(Bytes(result.begin(), result.begin() + static_cast<long>(start)));
            EXPECT_EQ(first.width, e.width);
            EXPECT_EQ(first.height, e.height);
            if (e.samePixels) {
                EXPECT_TRUE(decoded.pixels == DecodeJpeg(sources[i]).pixels);
                EXPECT_TRUE(first.pixels == DecodeJpeg(ReadBytes(Source(e.name))).pixels);
            }

            EXPECT_EQ(pillow.format, "MPO");
            EXPECT_EQ(pillow.frames, 2);
            EXPECT_EQ(pillow.secondWidth, e.secondWidth);
            EXPECT_EQ(pillow.secondHeight, e.secondHeight);

            const SegmentScan own = ScanSegments(second.data(), second.size());
            ASSERT_TRUE(own.complete());
            if (std::string(e.name) != "mpo.jpg") {
                // The container directory gives the gain map's new length;
                // the gain map keeps its own description.
                EXPECT_EQ(tags.value("DirectoryItemLength", size_t{0}), length) << tags.dump();
                const SegmentScan source = ScanSegments(sources[i].data(), sources[i].size());
                for (const JpegSegment& segment : source.segments) {
                    if (segment.marker <= 0xE0 || segment.marker > 0xEF) continue;
                    EXPECT_NE(std::find(own.segments.begin(), own.segments.end(), segment),
                              own.segments.end())
                        << "segment " << int(segment.marker) << " lost";
                }
            } else {
                // The second view's attribute MPF and Exif, dimensions patched.
                EXPECT_TRUE(std::any_of(own.segments.begin(), own.segments.end(), IsMpfSegment));
                const nlohmann::json exif = Exiftool(path, {"-ExifImageWidth"});
                EXPECT_EQ(exif.value("ExifImageWidth", 0), e.width);
            }
        }
    }
}

// Under exif the first picture carries its Exif block, the XMP packet that
// describes the gain map and the ISO version segment, then the rebuilt
// index; nothing else of the source's segments.
TEST_F(PhonePictures, ExifCarriesTheGainMapDescription) {
    const UltraHdr hdr = MakeUltraHdr(1);
    const Bytes comment = Segment(0xFE, Text("a comment"));
    WriteBytes(Source("hdr.jpg"), Cat({Bytes{0xFF, 0xD8}, comment, AfterSoi(hdr.file)}));
    const std::string out = Run({"--resize", "120"}, "out");
    const Bytes result = ReadBytes(out + "/hdr.jpg");
    const SegmentScan source = ScanSegments(hdr.file.data(), hdr.file.size());
    const SegmentScan scan = ScanSegments(result.data(), result.size());
    ASSERT_TRUE(scan.complete());
    std::vector<unsigned char> markers;
    for (const JpegSegment& segment : scan.segments)
        markers.push_back(segment.marker);
    ASSERT_GE(markers.size(), 5u);
    EXPECT_EQ(std::vector<unsigned char>(markers.begin(), markers.begin() + 5),
              (std::vector<unsigned char>{0xE1, 0xE1, 0xE2, 0xE2, 0xE0}));
    EXPECT_EQ(scan.segments[2], source.segments[2]);  // the ISO version segment
    EXPECT_TRUE(IsMpfSegment(scan.segments[3]));
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xFE), 0);
    // The XMP packet differs from the source's only in the gain map's length.
    const std::string packet(scan.segments[1].payload.begin(), scan.segments[1].payload.end());
    EXPECT_NE(packet.find("hdrgm:Version=\"1.0\""), std::string::npos);
    std::vector<MpfEntry> entries;
    std::string reason;
    ASSERT_EQ(ParseMpfIndex(scan.segments[3].payload.data(), scan.segments[3].payload.size(),
                            entries, reason),
              MpfParse::Index);
    ASSERT_EQ(entries.size(), 2u);
    const Bytes expected = XmpPayload(PrimaryXmp(entries[1].size));
    EXPECT_EQ(packet, std::string(expected.begin(), expected.end()));
    EXPECT_EQ(entries[0].offset, 0u);
    EXPECT_EQ(entries[0].attribute, 0x030000u);
    EXPECT_EQ(entries[0].size + entries[1].size, result.size());
}

// --no-gps reaches the gain map's description too: a phone that writes the
// position into the XMP packet beside the hdrgm: parameters loses it there,
// and keeps the rest of the packet and the gain map.
TEST_F(PhonePictures, NoGpsTakesThePositionOutOfTheGainMapDescription) {
    const UltraHdr plain = MakeUltraHdr(1);
    std::string packet = PrimaryXmp(plain.gainMap.size());
    const std::string version = "hdrgm:Version=\"1.0\"";
    ASSERT_NE(packet.find(version), std::string::npos);
    packet.replace(packet.find(version), version.size(),
                   "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n   " + version +
                       " exif:GPSLatitude=\"35,9.5N\" exif:GPSLongitude=\"129,9.6E\"");
    JpegRecipe primary;
    primary.width = 160;
    primary.height = 120;
    primary.quality = 97;
    const Bytes file =
        WithIndex({Segment(0xE1, OrientedExif(1, 160, 120)), Segment(0xE1, XmpPayload(packet)),
                   Segment(0xE2, IsoGainMapPayload(false))},
                  {}, MakeJpeg(primary), {plain.gainMap}, {0x030000, 0});
    WriteBytes(Source("hdr.jpg"), file);
    const auto holds = [](const Bytes& bytes, const std::string& text) {
        return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
    };
    ASSERT_TRUE(holds(file, "GPSLatitude"));

    for (const std::vector<std::string>& options :
         std::vector<std::vector<std::string>>{{"--no-gps"}, {"--no-gps", "--resize", "100"}}) {
        SCOPED_TRACE(options.back());
        const std::string out = Run(options, "out" + std::to_string(options.size()));
        const Bytes result = ReadBytes(out + "/hdr.jpg");
        EXPECT_FALSE(holds(result, "GPSLatitude"));
        EXPECT_FALSE(holds(result, "GPSLongitude"));
        const SegmentScan scan = ScanSegments(result.data(), result.size());
        ASSERT_TRUE(scan.complete());
        ASSERT_GE(scan.segments.size(), 2u);
        const std::string described(scan.segments[1].payload.begin(),
                                    scan.segments[1].payload.end());
        EXPECT_NE(described.find(version), std::string::npos) << described;
        EXPECT_NE(described.find("Item:Semantic=\"GainMap\""), std::string::npos) << described;
        EXPECT_EQ(FindAppendedPictures(result.data(), result.size()).state,
                  AppendedPictures::State::Listed);
    }
}

// An index that points outside the file, or at bytes that are no JPEG
// picture, leaves everything behind the first picture out, with a note on
// the failure lines' channel; the file itself succeeds.
TEST_F(PhonePictures, MalformedIndexLeavesThePicturesOutWithANote) {
    const UltraHdr hdr = MakeUltraHdr(1);
    const size_t first = hdr.file.size() - hdr.gainMap.size();
    Bytes outside = hdr.file;
    outside.resize(first + hdr.gainMap.size() / 2);  // the gain map cut in half
    Bytes notJpeg = hdr.file;
    std::fill(notJpeg.begin() + static_cast<long>(first), notJpeg.end(), 0x20);
    WriteBytes(Source("outside.jpg"), outside);
    WriteBytes(Source("notjpeg.jpg"), notJpeg);

    const ProgramResult run = RunBatch({"--resize", "100"}, "out");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"outside.jpg", "notjpeg.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(run.err.find(Source(name) + ": "), std::string::npos) << run.err;
        const Bytes result = ReadBytes(m_dir / "out/" + name);
        const SegmentScan scan = ScanSegments(result.data(), result.size());
        ASSERT_TRUE(scan.complete());
        EXPECT_TRUE(std::none_of(scan.segments.begin(), scan.segments.end(), IsMpfSegment));
        // Only the Exif block: the gain-map description goes with the gain map.
        EXPECT_EQ(std::count_if(scan.segments.begin(), scan.segments.end(),
                                [](const JpegSegment& s) { return s.marker == 0xE1; }),
                  1);
        EXPECT_EQ(result[result.size() - 2], 0xFF);
        EXPECT_EQ(result[result.size() - 1], 0xD9);
        EXPECT_EQ(DecodeJpeg(result).width, 100);
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// An index whose offsets count from the file's start (as some tools write
// it) is read so when that reading finds a JPEG picture at every listed
// place, and the result's index is the standard one: exiftool finds the gain
// map, the container length is its length. In place as well.
TEST_F(PhonePictures, IndexCountingFromTheFileStartIsRead) {
    SKIP_WITHOUT_TOOLS();
    const UltraHdr hdr = MakeUltraHdr(1, 160, 120, true);
    // The premise: read the standard way, from the TIFF header after
    // "MPF\0", the index points beyond the file.
    const Bytes signature = {'M', 'P', 'F', 0};
    const size_t mpf = static_cast<size_t>(
        std::search(hdr.file.begin(), hdr.file.end(), signature.begin(), signature.end()) -
        hdr.file.begin());
    std::vector<MpfEntry> entries;
    std::string reason;
    ASSERT_EQ(ParseMpfIndex(hdr.file.data() + mpf, hdr.file.size() - mpf, entries, reason),
              MpfParse::Index);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_GT(mpf + 4 + entries[1].offset + entries[1].size, hdr.file.size());
    WriteBytes(Source("hdr.jpg"), hdr.file);
    const std::string out = Run({"--resize", "100"}, "out");
    const ProgramResult inPlace =
        RunInPlace({"--resize", "100"}, "inplace", {{"hdr.jpg", hdr.file}});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(inPlace.err, "");
    for (const std::string& path : {out + "/hdr.jpg", m_dir / "inplace/hdr.jpg"}) {
        SCOPED_TRACE(path);
        const Bytes result = ReadBytes(path);
        const nlohmann::json tags = Exiftool(path, {"-MPF:all", "-XMP-Container:all"});
        ASSERT_EQ(tags.value("NumberOfImages", 0), 2) << tags.dump();
        const size_t start = tags.value("MPImageStart", size_t{0});
        const size_t length = tags.value("MPImageLength", size_t{0});
        ASSERT_EQ(start + length, result.size());
        const DecodedJpeg gain =
            DecodeJpeg(Bytes(result.begin() + static_cast<long>(start), result.end()));
        EXPECT_EQ(gain.width, 25);
        EXPECT_EQ(gain.height, 18);
        EXPECT_EQ(ItemLengths(path), (std::vector<size_t>{0, length}));
    }
}

// Listed pictures that cannot be carried (the index points outside the file
// or at bytes that are no JPEG picture, read either way) are not dropped in
// place: the file keeps its bytes, with a note. Outside an in-place run the
// result leaves them out with the note, as before.
TEST_F(PhonePictures, InPlaceKeepsTheSourceRatherThanDropAPicture) {
    const UltraHdr hdr = MakeUltraHdr(1);
    const size_t first = hdr.file.size() - hdr.gainMap.size();
    Bytes outside = hdr.file;
    outside.resize(first + hdr.gainMap.size() / 2);
    Bytes notJpeg = hdr.file;
    std::fill(notJpeg.begin() + static_cast<long>(first), notJpeg.end(), 0x20);
    const ProgramResult run = RunInPlace({"--resize", "100"}, "inplace",
                                         {{"outside.jpg", outside}, {"notjpeg.jpg", notJpeg}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(m_dir / "inplace/outside.jpg"), outside);
    EXPECT_EQ(ReadBytes(m_dir / "inplace/notjpeg.jpg"), notJpeg);
    for (const char* name : {"outside.jpg", "notjpeg.jpg"})
        EXPECT_NE(run.err.find(m_dir / "inplace/" + name + ": "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// An XMP packet at the largest size a segment holds, without padding: when
// the gain map's new length needs one digit more, the container length
// cannot be rewritten, so the pictures behind the first are left out with
// the usual note instead of a result whose XMP and index disagree.
TEST_F(PhonePictures, FullXmpPacketLeavesThePicturesOutWithANote) {
    SKIP_WITHOUT_TOOLS();
    const Bytes gainMap = MakeJpeg(GreyRecipe(40, 30, 5), MakeNoise(40 * 30, 4));
    ASSERT_LT(gainMap.size(), 1000u);  // three digits now
    const Bytes encoded = MakeJpeg(PrimaryRecipe(160, 120));
    auto file = [&](size_t packetSize) {
        std::string packet = PrimaryXmp(gainMap.size());
        const size_t header = XmpPayload("").size();
        if (packetSize > 0) {
            const size_t comment = packetSize - header - packet.size();
            packet = "<!--" + std::string(comment - 7, 'x') + "-->" + packet;
        }
        return WithIndex(
            {Segment(0xE1, OrientedExif(1, 160, 120)), Segment(0xE1, XmpPayload(packet))}, {},
            encoded, {gainMap}, {0x030000, 0});
    };
    const Bytes full = file(kMaxSegmentPayload);
    const SegmentScan scan = ScanSegments(full.data(), full.size());
    ASSERT_EQ(scan.segments[1].payload.size(), kMaxSegmentPayload);
    WriteBytes(Source("small.jpg"), file(0));
    WriteBytes(Source("full.jpg"), full);
    const std::vector<std::string> options = {"--rotate", "cw", "--quality", "100"};
    const ProgramResult run = RunBatch(options, "out");
    EXPECT_EQ(run.status, 0) << run.err;
    // The premise: turned, the gain map takes four digits.
    const nlohmann::json small = Exiftool(m_dir / "out/small.jpg", {"-MPF:all"});
    ASSERT_GE(small.value("MPImageLength", size_t{0}), 1000u) << small.dump();

    const std::string path = m_dir / "out/full.jpg";
    EXPECT_NE(run.err.find(Source("full.jpg") + ": "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const Bytes result = ReadBytes(path);
    const nlohmann::json tags = Exiftool(path, {"-MPF:all", "-XMP-Container:all"});
    EXPECT_FALSE(tags.contains("NumberOfImages")) << tags.dump();
    EXPECT_FALSE(tags.contains("DirectoryItemLength")) << tags.dump();
    EXPECT_EQ(result[result.size() - 2], 0xFF);
    EXPECT_EQ(result[result.size() - 1], 0xD9);
    EXPECT_EQ(DecodeJpeg(result).width, 120);
}

// A motion photo's video behind the picture (after the gain map where there
// is one) is carried byte for byte, the container lengths and the
// MicroVideoOffset those of the result: plainly, resized, turned under all,
// and in place. exiftool finds the video where the directory says.
TEST_F(PhonePictures, MotionPhotoKeepsItsVideo) {
    SKIP_WITHOUT_TOOLS();
    const MotionPhoto motion = MakeMotionPhoto(false);
    const MotionPhoto micro = MakeMotionPhoto(true, 4);
    const MotionPhoto hdr = MakeHdrMotionPhoto();
    const std::vector<std::pair<std::string, const MotionPhoto*>> files = {
        {"motion.jpg", &motion}, {"micro.jpg", &micro}, {"hdr.jpg", &hdr}};
    for (const auto& [name, photo] : files)
        WriteBytes(Source(name), photo->file);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int width;  // of the first picture
        bool inPlace;
    };
    const std::vector<Case> cases = {
        {"plain", {}, 160, false},
        {"resized", {"--resize", "100"}, 100, false},
        {"cw-all", {"--rotate", "cw", "--metadata", "all"}, 120, false},
        {"in-place", {"--resize", "100"}, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        if (c.inPlace) {
            std::vector<std::pair<std::string, Bytes>> copies;
            for (const auto& [name, photo] : files)
                copies.emplace_back(name, photo->file);
            const ProgramResult run = RunInPlace(c.options, c.name, copies);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            out = m_dir / c.name;
        } else {
            out = Run(c.options, c.name);
        }
        for (const auto& [name, photo] : files) {
            SCOPED_TRACE(name);
            const std::string path = out + "/" + name;
            const Bytes result = ReadBytes(path);
            const Bytes& video = photo->video;
            ASSERT_TRUE(EndsWith(result, video)) << result.size();
            const size_t videoStart = result.size() - video.size();
            const nlohmann::json tags = Exiftool(
                path, {"-File:ImageWidth", "-MPF:all", "-XMP-Container:all", "-XMP-GCamera:all"});
            EXPECT_EQ(tags.value("ImageWidth", 0), c.width);
            const std::vector<size_t> lengths = ItemLengths(path);
            ASSERT_FALSE(lengths.empty());
            EXPECT_EQ(lengths.back(), video.size());
            if (photo != &motion) {
                EXPECT_EQ(tags.value("MicroVideoOffset", size_t{0}), video.size());
            }
            const Bytes picture(result.begin(), result.begin() + static_cast<long>(videoStart));
            if (photo == &hdr) {
                // The gain map ends where the video begins, its length in the directory.
                ASSERT_EQ(tags.value("NumberOfImages", 0), 2) << tags.dump();
                const size_t start = tags.value("MPImageStart", size_t{0});
                const size_t length = tags.value("MPImageLength", size_t{0});
                EXPECT_EQ(start + length, videoStart);
                ASSERT_EQ(lengths.size(), 3u);
                EXPECT_EQ(lengths[1], length);
                EXPECT_TRUE(
                    DecodeJpeg(Bytes(picture.begin() + static_cast<long>(start), picture.end()))
                        .ok);
            } else {
                // The picture alone before the video, and exiftool's own
                // reading of what follows its EOI is the video.
                EXPECT_EQ(DecodeJpeg(picture).width, c.width);
                const ProgramResult embedded =
                    RunProgram({kExiftool, "-b", "-ee", "-EmbeddedVideo", path});
                EXPECT_EQ(embedded.out, std::string(video.begin(), video.end()));
            }
        }
    }
}

// Bytes behind EOI that nothing describes are no part of a motion photo:
// in place the file keeps its bytes, with a note; elsewhere (the source
// stays) the result leaves them out, as before. Zeros behind EOI (a
// camera's padding) are dropped in place as well, without a note.
TEST_F(PhonePictures, UndescribedTrailingDataIsNeverCut) {
    JpegRecipe recipe;
    recipe.width = 160;
    recipe.height = 120;
    recipe.quality = 97;
    const Bytes picture = MakeJpeg(recipe);
    const Bytes trailing = Cat({picture, MotionVideo(3000, 2)});
    const MotionPhoto motion = MakeMotionPhoto(false);
    // The directory says 100 bytes more than the video holds.
    const std::string xmp = MotionXmp({{"MotionPhoto", motion.video.size() + 100}}, 0);
    const Bytes wrongLength =
        Cat({Assemble({Segment(0xE1, XmpPayload(xmp))}, picture), motion.video});
    const Bytes zeros = Cat({picture, Bytes(4000, 0)});
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"trailing.jpg", trailing}, {"wronglength.jpg", wrongLength}, {"zeros.jpg", zeros}};
    const ProgramResult inPlace = RunInPlace({"--resize", "100"}, "inplace", files);
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(ReadBytes(m_dir / "inplace/trailing.jpg"), trailing);
    EXPECT_EQ(ReadBytes(m_dir / "inplace/wronglength.jpg"), wrongLength);
    for (const char* name : {"trailing.jpg", "wronglength.jpg"})
        EXPECT_NE(inPlace.err.find(m_dir / "inplace/" + name + ": "), std::string::npos)
            << inPlace.err;
    EXPECT_EQ(std::count(inPlace.err.begin(), inPlace.err.end(), '\n'), 2) << inPlace.err;
    const Bytes padded = ReadBytes(m_dir / "inplace/zeros.jpg");
    EXPECT_EQ(DecodeJpeg(padded).width, 100);
    EXPECT_EQ(padded[padded.size() - 1], 0xD9);

    for (const auto& [name, bytes] : files)
        WriteBytes(Source(name), bytes);
    const ProgramResult run = RunBatch({"--resize", "100"}, "out");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const Bytes result = ReadBytes(m_dir / "out/" + name);
        EXPECT_EQ(DecodeJpeg(result).width, 100);
        EXPECT_EQ(result[result.size() - 1], 0xD9);
    }
}

// A directory that claims a gigabyte of video behind the picture (the hole
// of a sparse file) is not read into memory: in place the file stays as it
// is, with a note (or, where the memory budget is smaller than such a file,
// refused as too large: untouched all the same).
TEST_F(PhonePictures, OversizedVideoIsNotRead) {
    const size_t claimed = size_t{1} << 30;
    const std::string xmp = MotionXmp({{"MotionPhoto", claimed}}, 0);
    const Bytes picture =
        Assemble({Segment(0xE1, XmpPayload(xmp))}, MakeJpeg(PrimaryRecipe(160, 120)));
    const ProgramResult made = RunInPlace({}, "inplace", {{"huge.jpg", picture}});
    ASSERT_EQ(made.status, 0);  // the premise: a plain picture alone is recompressed
    const std::string path = m_dir / "inplace/huge.jpg";
    WriteBytes(path, picture);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(picture.size() + claimed)), 0);
    const ProgramResult run = RunInPlace({"--resize", "100"}, "inplace", {});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
    EXPECT_NE(run.err.find(path + ": "), std::string::npos) << run.err;
    EXPECT_EQ(QueryFileSize(path), static_cast<long long>(picture.size() + claimed));
}

// The keep-smaller rule weighs the whole file: a source smaller than the
// result with its gain map stays as it is, gain map and all, although its
// first picture alone is larger than the fresh one.
TEST_F(PhonePictures, KeepSmallerWeighsTheWholeFile) {
    JpegRecipe coarse;
    coarse.width = 96;
    coarse.height = 64;
    coarse.quality = 20;
    coarse.optimize = true;
    JpegRecipe gain;
    gain.width = 96;
    gain.height = 64;
    gain.quality = 97;
    const Bytes gainMap = MakeJpeg(gain);
    const Bytes file = WithIndex({Segment(0xE1, XmpPayload(PrimaryXmp(gainMap.size())))}, {},
                                 MakeJpeg(coarse), {gainMap}, {0x030000, 0});
    WriteBytes(Source("coarse.jpg"), file);
    // The fresh first picture alone would be smaller than the source.
    ASSERT_LT(FreshEncoding(Source("coarse.jpg"), 80).size() + 1000, file.size());
    const std::string out = Run({}, "out");
    EXPECT_EQ(ReadBytes(out + "/coarse.jpg"), file);
}

}  // namespace
