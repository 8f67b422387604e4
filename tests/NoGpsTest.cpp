// --no-gps seen from outside: photographs given a GPS position by exiftool
// go through the real korvane-batch; exiftool then reads no GPS tag in the
// result and every other tag as in the source. Generated photographs always;
// real ones from KORVANE_PHOTO_TREE where it is set.
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kExiftool[] = "/usr/bin/exiftool";

#define SKIP_WITHOUT_EXIFTOOL()                                                      \
    do {                                                                             \
        if (!FileExists(kExiftool))                                                  \
            GTEST_SKIP() << "exiftool is not installed (scripts/bootstrap installs " \
                            "libimage-exiftool-perl)";                               \
    } while (0)

// Every tag of the metadata groups, by group and name, values as numbers.
nlohmann::json Tags(const std::string& path) {
    const ProgramResult run =
        RunProgram({kExiftool, "-j", "-a", "-G1", "-n", "-b", "-EXIF:all", "-MakerNotes:all",
                    "-XMP:all", "-IPTC:all", "-GPS:all", path});
    EXPECT_EQ(run.status, 0) << run.err;
    nlohmann::json all = nlohmann::json::parse(run.out, nullptr, false);
    if (!all.is_array() || all.empty()) return nlohmann::json::object();
    nlohmann::json tags = all[0];
    tags.erase("SourceFile");
    return tags;
}

bool IsGpsTag(const std::string& key) {
    return key.rfind("GPS:", 0) == 0 || key.find(":GPS") != std::string::npos;
}

// Tags whose values are not the Exif block's own: the pixel dimensions,
// which the result sets to what it holds, and the thumbnail's place in the
// file (exiftool counts it from the file's start; the thumbnail itself is
// compared).
bool IsLayoutTag(const std::string& key) {
    return key == "ExifIFD:ExifImageWidth" || key == "ExifIFD:ExifImageHeight" ||
           key == "IFD1:ThumbnailOffset";
}

nlohmann::json Without(nlohmann::json tags, bool (*leaveOut)(const std::string&)) {
    for (auto it = tags.begin(); it != tags.end();)
        if (leaveOut(it.key()))
            it = tags.erase(it);
        else
            ++it;
    return tags;
}

void ExpectNoGpsAndTheRest(const std::string& source, const std::string& result) {
    const nlohmann::json before = Tags(source);
    ASSERT_TRUE(std::any_of(before.items().begin(), before.items().end(), [](const auto& item) {
        return IsGpsTag(item.key());
    })) << "the source has no GPS tag to remove";
    const nlohmann::json after = Tags(result);
    for (const auto& item : after.items())
        EXPECT_FALSE(IsGpsTag(item.key())) << item.key();
    const nlohmann::json kept = Without(after, IsLayoutTag);
    const nlohmann::json expected = Without(Without(before, IsLayoutTag), IsGpsTag);
    for (const auto& item : expected.items())
        EXPECT_EQ(kept.value(item.key(), nlohmann::json()), item.value()) << item.key();
    for (const auto& item : kept.items())
        EXPECT_TRUE(expected.contains(item.key())) << item.key() << " is new";
    EXPECT_GT(expected.size(), 3u);
}

std::vector<std::string> GpsTagging() {
    return {"-GPSLatitude=35.1587",     "-GPSLatitudeRef=N",      "-GPSLongitude=129.1604",
            "-GPSLongitudeRef=E",       "-GPSAltitude=12.5",      "-GPSAltitudeRef=0",
            "-GPSDateStamp=2026:12:24", "-GPSTimeStamp=10:20:30", "-GPSMapDatum=WGS-84"};
}

class NoGps : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_EXIFTOOL();
        MakeDir(m_src);
    }

    // Tags a copy of the file with a GPS position (and whatever else is given).
    void Tag(const std::string& path, std::vector<std::string> extra) {
        std::vector<std::string> args = {kExiftool, "-q", "-overwrite_original"};
        const std::vector<std::string> gps = GpsTagging();
        args.insert(args.end(), gps.begin(), gps.end());
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        const ProgramResult tagging = RunProgram(args);
        ASSERT_EQ(tagging.status, 0) << tagging.err;
    }

    std::string Run(const std::vector<std::string>& options, const std::string& out) {
        const std::string folder = m_dir / out;
        MakeDir(folder);
        // --quiet: nothing on stderr but failures and notes.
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

// A camera-like photograph: Exif with a thumbnail, an Orientation tag and a
// GPS position, XMP with GPS properties of its own, IPTC; with exif, all, a
// resize and an upright turn.
TEST_F(NoGps, GeneratedPhotographKeepsEverythingButItsPosition) {
    WritePhoto(m_dir / "thumb.jpg", 32, 24, 5, 90);
    const std::string photo = m_src + "/photo.jpg";
    WritePhoto(photo, 160, 100, 2, 97);
    Tag(photo, {"-EXIF:Make=Korvane Test", "-EXIF:Model=Phone 1", "-EXIF:Orientation#=1",
                "-EXIF:DateTimeOriginal=2026:12:24 10:20:30", "-EXIF:ExifImageWidth=160",
                "-EXIF:ExifImageHeight=100", "-ThumbnailImage<=" + m_dir / "thumb.jpg",
                "-XMP-exif:GPSLatitude=35.1587", "-XMP-exif:GPSLongitude=129.1604",
                "-XMP-exif:ExposureTime=0.01", "-XMP:Title=Harbour", "-IPTC:City=Busan"});
    const nlohmann::json source = Tags(photo);
    ASSERT_TRUE(source.contains("XMP-exif:GPSLatitude")) << source.dump();
    ASSERT_TRUE(source.contains("IFD1:ThumbnailImage")) << source.dump();

    for (const char* policy : {"exif", "all"}) {
        SCOPED_TRACE(policy);
        const std::string out = Run({"--no-gps", "--metadata", policy}, policy);
        const std::string result = out + "/photo.jpg";
        if (std::string(policy) == "all") {
            ExpectNoGpsAndTheRest(photo, result);
            EXPECT_EQ(Tags(result).value("XMP-exif:ExposureTime", 0.0), 0.01);
        } else {
            const nlohmann::json after = Tags(result);
            for (const auto& item : after.items())
                EXPECT_FALSE(IsGpsTag(item.key())) << item.key();
            EXPECT_EQ(after.value("IFD0:Make", ""), "Korvane Test");
            EXPECT_EQ(after.value("IFD1:ThumbnailImage", ""),
                      source.value("IFD1:ThumbnailImage", ""));
        }
        // No trace of the position in the bytes either.
        const Bytes bytes = ReadBytes(result);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(text.find("WGS-84"), std::string::npos);
        EXPECT_EQ(text.find("GPSLatitude"), std::string::npos);
    }
    // Resized and turned: the same, the dimensions those of the result.
    const std::string out = Run({"--no-gps", "--metadata", "all", "--resize", "80"}, "resized");
    const nlohmann::json after = Tags(out + "/photo.jpg");
    for (const auto& item : after.items())
        EXPECT_FALSE(IsGpsTag(item.key())) << item.key();
    EXPECT_EQ(after.value("ExifIFD:ExifImageWidth", 0), 80);
    EXPECT_EQ(after.value("XMP-dc:Title", ""), "Harbour");
    // Without --no-gps the position stays.
    const std::string kept = Run({}, "kept");
    EXPECT_TRUE(Tags(kept + "/photo.jpg").contains("GPS:GPSLatitude"));
}

// A source with GPS never gives way to its own bytes under --no-gps, even
// when the fresh encoding is larger.
TEST_F(NoGps, KeepSmallerNeverBringsThePositionBack) {
    JpegRecipe coarse;
    coarse.width = 96;
    coarse.height = 64;
    coarse.quality = 20;
    coarse.optimize = true;
    const std::string photo = m_src + "/coarse.jpg";
    WriteJpeg(photo, coarse);
    Tag(photo, {"-EXIF:Make=Korvane Test"});
    const std::string plain = Run({}, "plain");
    ASSERT_EQ(ReadBytes(plain + "/coarse.jpg"), ReadBytes(photo));  // the premise
    const std::string out = Run({"--no-gps"}, "nogps");
    ExpectNoGpsAndTheRest(photo, out + "/coarse.jpg");
}

// The packet of an XMP APP1 payload, written by hand as drones and phones
// write theirs: every property an attribute of one rdf:Description.
Bytes XmpApp1(const std::string& namespaces, const std::string& body) {
    const std::string packet =
        std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\" " +
        namespaces + "\n" + body + "\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return Bytes(packet.begin(), packet.end());
}

// Every XMP property that states a position goes, namespace by namespace,
// whether exiftool wrote it (elements, structures of IPTC-Ext locations) or
// a drone did (attributes); the properties beside them stay.
TEST_F(NoGps, EveryXmpPositionGoesNamespaceByNamespace) {
    struct Case {
        const char* name;
        std::vector<std::string> tagging;  // written by exiftool into a plain photograph
        std::string namespaces, body;      // else a packet written here
        std::vector<std::string> removed;  // exiftool's names, group XMP-...
        std::vector<std::string> kept;
    };
    const std::string dji = "xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"";
    const std::string ext = "xmlns:ext=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"";
    const std::vector<Case> cases = {
        {"exif",
         {"-XMP-exif:GPSLatitude=35.1587", "-XMP-exif:GPSLongitude=129.1604",
          "-XMP-exif:GPSAltitude=12.5", "-XMP-exif:GPSDestLatitude=35.2",
          "-XMP-exif:ExposureTime=0.01"},
         "",
         "",
         {"XMP-exif:GPSLatitude", "XMP-exif:GPSLongitude", "XMP-exif:GPSAltitude",
          "XMP-exif:GPSDestLatitude"},
         {"XMP-exif:ExposureTime"}},
        {"drone-dji",
         {"-XMP-drone-dji:GPSLatitude=35.1587", "-XMP-drone-dji:GPSLongitude=129.1604",
          "-XMP-drone-dji:AbsoluteAltitude=112.5", "-XMP-drone-dji:RelativeAltitude=100",
          "-XMP-drone-dji:Latitude=35.1587", "-XMP-drone-dji:Longitude=129.1604",
          "-XMP-drone-dji:GimbalYawDegree=12.3"},
         "",
         "",
         {"XMP-drone-dji:GPSLatitude", "XMP-drone-dji:GPSLongitude",
          "XMP-drone-dji:AbsoluteAltitude", "XMP-drone-dji:RelativeAltitude",
          "XMP-drone-dji:Latitude", "XMP-drone-dji:Longitude"},
         {"XMP-drone-dji:GimbalYawDegree"}},
        {"drone-dji-attributes",
         {},
         dji,
         "   drone-dji:AbsoluteAltitude=\"+112.50\" drone-dji:RelativeAltitude=\"+100.00\"\n"
         "   drone-dji:GpsLatitude=\"35.1587\"\n   drone-dji:GpsLongtitude=\"129.1604\"\n"
         "   drone-dji:GimbalYawDegree=\"+12.30\" drone-dji:RtkFlag=\"50\"/>",
         {"XMP-drone-dji:GPSLatitude", "XMP-drone-dji:GPSLongtitude",
          "XMP-drone-dji:AbsoluteAltitude", "XMP-drone-dji:RelativeAltitude"},
         {"XMP-drone-dji:GimbalYawDegree", "XMP-drone-dji:RtkFlag"}},
        {"iptc-ext",
         {"-XMP-iptcExt:LocationCreatedGPSLatitude=35.1587",
          "-XMP-iptcExt:LocationCreatedGPSLongitude=129.1604",
          "-XMP-iptcExt:LocationCreatedGPSAltitude=12.5", "-XMP-iptcExt:LocationCreatedCity=Busan",
          "-XMP-iptcExt:LocationShownGPSLatitude=35.2",
          "-XMP-iptcExt:LocationShownGPSLongitude=129.2",
          "-XMP-iptcExt:LocationShownSublocation=Pier"},
         "",
         "",
         {"XMP-iptcExt:LocationCreatedGPSLatitude", "XMP-iptcExt:LocationCreatedGPSLongitude",
          "XMP-iptcExt:LocationCreatedGPSAltitude", "XMP-iptcExt:LocationShownGPSLatitude",
          "XMP-iptcExt:LocationShownGPSLongitude"},
         {"XMP-iptcExt:LocationCreatedCity", "XMP-iptcExt:LocationShownSublocation"}},
        {"iptc-ext-attributes",
         {},
         ext,
         "   ext:Event=\"Harbour\">\n   <ext:LocationShown>\n    <rdf:Bag>\n"
         "     <rdf:li ext:City=\"Busan\" ext:GPSLatitude=\"35,9.522N\"\n"
         "      ext:GPSLongitude=\"129,9.624E\" ext:GPSAltitudeRef=\"0\"/>\n"
         "    </rdf:Bag>\n   </ext:LocationShown>\n  </rdf:Description>",
         {"XMP-iptcExt:LocationShownGPSLatitude", "XMP-iptcExt:LocationShownGPSLongitude",
          "XMP-iptcExt:LocationShownGPSAltitudeRef"},
         {"XMP-iptcExt:LocationShownCity", "XMP-iptcExt:Event"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string photo = m_src + "/" + c.name + ".jpg";
        if (c.tagging.empty()) {
            JpegRecipe recipe;
            recipe.width = 96;
            recipe.height = 64;
            recipe.quality = 97;
            recipe.app1Payloads = {XmpApp1(c.namespaces, c.body)};
            WriteJpeg(photo, recipe);
        } else {
            WritePhoto(photo, 96, 64, static_cast<unsigned>(i + 1), 97);
            std::vector<std::string> args = {kExiftool, "-q", "-overwrite_original"};
            args.insert(args.end(), c.tagging.begin(), c.tagging.end());
            args.push_back(photo);
            const ProgramResult tagging = RunProgram(args);
            ASSERT_EQ(tagging.status, 0) << tagging.err;
        }
        // The premise: exiftool reads every property in the source.
        const nlohmann::json source = Tags(photo);
        for (const std::vector<std::string>* keys : {&c.removed, &c.kept})
            for (const std::string& key : *keys)
                ASSERT_TRUE(source.contains(key)) << c.name << ": " << key << "\n" << source.dump();
    }
    for (const char* policy : {"all", "exif"}) {
        const std::string out = Run({"--no-gps", "--metadata", policy}, policy);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(policy) + " " + c.name);
            const std::string result = out + "/" + c.name + ".jpg";
            const nlohmann::json tags = Tags(result);
            for (const std::string& key : c.removed)
                EXPECT_FALSE(tags.contains(key)) << key;
            // The packet is the only APP1 segment, so exif carries it too.
            for (const std::string& key : c.kept)
                EXPECT_TRUE(tags.contains(key)) << key << "\n" << tags.dump();
            const Bytes bytes = ReadBytes(result);
            const std::string text(bytes.begin(), bytes.end());
            for (const char* figure : {"35.1587", "129.1604", "35,9.522N", "129,9.624E"})
                EXPECT_EQ(text.find(figure), std::string::npos) << figure;
        }
    }
}

// Real camera photographs (the Exif blocks and maker notes of real cameras),
// the smallest few of the tree that name their camera.
TEST_F(NoGps, RealPhotographsKeepEverythingButTheirPosition) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    std::vector<std::pair<uintmax_t, std::string>> photos;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || entry.path().extension() != ".jpg") continue;
        const ProgramResult make = RunProgram({kExiftool, "-s3", "-EXIF:Make", path});
        if (!make.out.empty()) photos.emplace_back(entry.file_size(), path);
    }
    if (photos.empty()) GTEST_SKIP() << "no photograph of the tree names its camera";
    std::sort(photos.begin(), photos.end());
    photos.resize(std::min<size_t>(photos.size(), 3));
    for (size_t i = 0; i < photos.size(); ++i) {
        const std::string copy = m_src + "/photo" + std::to_string(i) + ".jpg";
        WriteBytes(copy, ReadBytes(photos[i].second));
        Tag(copy, {});
    }
    const std::string out = Run({"--no-gps", "--metadata", "all"}, "out");
    for (size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i].second);
        const std::string name = "/photo" + std::to_string(i) + ".jpg";
        ExpectNoGpsAndTheRest(m_src + name, out + name);
    }
}

}  // namespace
