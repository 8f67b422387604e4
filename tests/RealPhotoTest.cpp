// Checks a whole run over a folder tree of real photographs. The tree is not
// part of the repository: point KORVANE_PHOTO_TREE at one (for instance the
// pictures of a Debian wallpaper package) to run these tests. The files that
// carry no colour profile are compared with the results of the program
// before profiles were carried, rebuilt here; with KORVANE_BASELINE_BATCH
// naming an earlier korvane-batch, also with that program's results.
#include "jpegfile/MetadataSegments.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TodayRule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

uint64_t Fingerprint(const Bytes& bytes) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    return hash ^ bytes.size();
}

std::map<std::string, uint64_t> TreeFingerprint(const std::string& root) {
    std::map<std::string, uint64_t> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        tree[name] = entry.is_regular_file() ? Fingerprint(ReadBytes(entry.path().string())) : 0;
    }
    return tree;
}

bool IsJpegFile(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".jpg" || ext == ".jpeg";
}

long long ModTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

struct PhotoPair {
    std::string name;
    DecodedJpeg source, result;
};

// Calls check for every JPEG file of the tree with its result in out, both
// decoded.
template <typename Check>
void ForEachPhoto(const std::string& tree, const std::string& out, Check check) {
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || !IsJpegFile(entry.path())) continue;
        PhotoPair pair;
        pair.name = fs::relative(entry.path(), tree).string();
        SCOPED_TRACE(pair.name);
        pair.source = DecodeJpeg(ReadBytes(entry.path().string()));
        pair.result = DecodeJpeg(ReadBytes(out + "/" + pair.name));
        ASSERT_TRUE(pair.result.ok);
        check(pair);
    }
}

// Whether the result of this source carries a colour profile by default.
bool CarriesProfile(const std::string& path) {
    const std::vector<korvane::JpegSegment> carried = korvane::SelectMetadata(
        korvane::ScanSegments(path).segments, korvane::MetadataPolicy::Exif);
    return std::any_of(carried.begin(), carried.end(), korvane::IsIccChunk);
}

const char kExiftool[] = "/usr/bin/exiftool";

std::string ExiftoolOut(const std::vector<std::string>& args) {
    std::vector<std::string> line = {kExiftool};
    line.insert(line.end(), args.begin(), args.end());
    return RunProgram(line).out;
}

class RealPhotoTest : public testing::Test {
protected:
    std::string tree;
    void SetUp() override {
        const char* given = std::getenv("KORVANE_PHOTO_TREE");
        if (!given || !*given) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
        tree = given;
    }
};

TEST_F(RealPhotoTest, PlainRunMirrorsTheTreeAndNeverGrowsAFile) {
    TempDir out;
    const auto before = TreeFingerprint(tree);
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "-r", tree, out.path()});
    EXPECT_EQ(TreeFingerprint(tree), before);  // the sources are only read

    int jpegs = 0;
    std::vector<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string name = fs::relative(entry.path(), tree).string();
        const std::string result = out.path() + "/" + name;
        if (entry.is_directory()) {
            EXPECT_TRUE(fs::is_directory(result)) << name;
            continue;
        }
        if (!IsJpegFile(entry.path())) {
            EXPECT_FALSE(FileExists(result)) << name;
            continue;
        }
        ++jpegs;
        SCOPED_TRACE(name);
        const Bytes source = ReadBytes(entry.path().string());
        const Bytes bytes = ReadBytes(result);
        EXPECT_LE(bytes.size(), source.size());
        EXPECT_EQ(ModTime(result), ModTime(entry.path().string()));
        const ProgramResult djpeg = RunProgram({"/usr/bin/djpeg", "-outfile", "/dev/null", result});
        EXPECT_EQ(djpeg.status, 0);
        EXPECT_EQ(djpeg.err, "");
        if (bytes == source) continue;  // kept: the fresh encoding was larger

        const JpegStructure s = ParseJpegStructure(bytes);
        ASSERT_TRUE(s.valid);
        EXPECT_EQ(s.sofMarker, 0xC0);
        EXPECT_EQ(s.scans, 1);
        EXPECT_FALSE(s.standardHuffman);
        EXPECT_FALSE(s.hasRestart);
        if (s.components == 3) {
            EXPECT_EQ(s.hSampling, (std::vector<int>{2, 1, 1}));
            EXPECT_EQ(s.vSampling, (std::vector<int>{2, 1, 1}));
        }
        ASSERT_FALSE(s.quantTables.empty());
        EXPECT_EQ(s.quantTables[0][0], 6);  // the luminance DC step at quality 80
        const DecodedJpeg decoded = DecodeJpeg(bytes);
        const DecodedJpeg original = DecodeJpeg(source);
        EXPECT_EQ(decoded.width, original.width);
        EXPECT_EQ(decoded.height, original.height);
    }
    ASSERT_GT(jpegs, 0);
    EXPECT_EQ(run.out, std::to_string(jpegs) + "개의 파일 전부 처리 완료!\n");
    EXPECT_EQ(run.status, 0);
}

// A photograph's colour profile reaches its result byte for byte, as exiftool
// reassembles it; a photograph without one comes out as before profiles were
// carried.
TEST_F(RealPhotoTest, ProfilesAreCarriedAndTheRestIsAsBefore) {
    TempDir out;
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "-r", tree, out.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    const bool exiftool = FileExists(kExiftool);
    int profiled = 0, plain = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        if (!entry.is_regular_file() || !IsJpegFile(entry.path())) continue;
        const std::string source = entry.path().string();
        const std::string name = fs::relative(entry.path(), tree).string();
        const std::string result = out.path() + "/" + name;
        SCOPED_TRACE(name);
        if (!CarriesProfile(source)) {
            ++plain;
            EXPECT_TRUE(ReadBytes(result) == TodayResult(source)) << "differs from before";
            continue;
        }
        ++profiled;
        if (!exiftool) continue;
        const std::string profile = ExiftoolOut({"-b", "-ICC_Profile", source});
        EXPECT_FALSE(profile.empty());
        EXPECT_TRUE(ExiftoolOut({"-b", "-ICC_Profile", result}) == profile) << "profile differs";
        const std::vector<std::string> description = {"-s3", "-ICC_Profile:ProfileDescription"};
        std::vector<std::string> of = description;
        of.push_back(source);
        const std::string expected = ExiftoolOut(of);
        EXPECT_FALSE(expected.empty());
        of.back() = result;
        EXPECT_EQ(ExiftoolOut(of), expected);
    }
    std::printf("%d photographs with a colour profile, %d without\n", profiled, plain);
    if (profiled > 0 && !exiftool)
        GTEST_SKIP() << "exiftool is not installed: the profiles were not compared";
}

// Plain, resized and turned: every result without a colour profile is byte
// for byte what the program made before it carried profiles, as the test
// rebuilds it from the library pieces (TodayResult); with
// KORVANE_BASELINE_BATCH naming an earlier korvane-batch, also what that
// program makes.
TEST_F(RealPhotoTest, WithoutProfileTheResultsAreTheBaselines) {
    const char* earlier = std::getenv("KORVANE_BASELINE_BATCH");
    const bool withEarlier = earlier && *earlier;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        unsigned resize;
        int quarterTurns;
    };
    const Case cases[] = {{"plain", {}, 0, 0},
                          {"resized", {"--resize", "800"}, 800, 0},
                          {"turned", {"--rotate", "ccw"}, 0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir now, before;
        std::vector<std::string> args = {KorvaneBatchPath(), "-r"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<std::string> earlierArgs = args;
        args.insert(args.end(), {tree, now.path()});
        EXPECT_EQ(RunProgram(args).status, 0);
        if (withEarlier) {
            earlierArgs[0] = earlier;
            earlierArgs.insert(earlierArgs.end(), {tree, before.path()});
            EXPECT_EQ(RunProgram(earlierArgs).status, 0);
        }
        int compared = 0;
        for (const auto& entry : fs::recursive_directory_iterator(tree)) {
            if (!entry.is_regular_file() || !IsJpegFile(entry.path())) continue;
            if (CarriesProfile(entry.path().string())) continue;
            const std::string name = fs::relative(entry.path(), tree).string();
            ++compared;
            const Bytes result = ReadBytes(now.path() + "/" + name);
            EXPECT_TRUE(result == TodayResult(entry.path().string(), c.resize, c.quarterTurns))
                << name;
            if (withEarlier) {
                EXPECT_TRUE(result == ReadBytes(before.path() + "/" + name))
                    << name << " differs from " << earlier << "'s result";
            }
        }
        std::printf("%s: %d photographs without a colour profile compared\n", c.name, compared);
        EXPECT_GT(compared, 0);
    }
}

TEST_F(RealPhotoTest, ResizeAndTurnBoundTheLongerSide) {
    TempDir out;
    const ProgramResult run = RunProgram(
        {KorvaneBatchPath(), "-r", "--resize", "1024", "--rotate", "cw", tree, out.path()});
    EXPECT_EQ(run.status, 0);
    ForEachPhoto(tree, out.path(), [](const PhotoPair& pair) {
        const DecodedJpeg& source = pair.source;
        const DecodedJpeg& result = pair.result;
        // Resized first (longer side 1024, shorter the integer quotient), then turned.
        const long long w = source.width, h = source.height;
        const long long resizedW = w > h ? 1024 : 1024 * w / h;
        const long long resizedH = w > h ? 1024 * h / w : 1024;
        EXPECT_EQ(result.width, resizedH);
        EXPECT_EQ(result.height, resizedW);
    });
}

TEST_F(RealPhotoTest, QuarterTurnMovesThePixels) {
    TempDir out;
    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "-r", "-q", "95", "--rotate", "cw", tree, out.path()});
    EXPECT_EQ(run.status, 0);
    ForEachPhoto(tree, out.path(), [](const PhotoPair& pair) {
        const DecodedJpeg& source = pair.source;
        const DecodedJpeg& result = pair.result;
        ASSERT_EQ(result.width, source.height);
        ASSERT_EQ(result.height, source.width);
        ASSERT_EQ(result.components, source.components);
        // Clockwise: result pixel (x, y) is source pixel (y, H - 1 - x). The
        // re-encode is lossy, so compare the mean difference, not every sample.
        const int c = source.components;
        double difference = 0;
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < result.width; ++x)
                for (int k = 0; k < c; ++k) {
                    const size_t to = (static_cast<size_t>(y) * result.width + x) * c + k;
                    const size_t from =
                        (static_cast<size_t>(source.height - 1 - x) * source.width + y) * c + k;
                    difference += std::abs(result.pixels[to] - source.pixels[from]);
                }
        // A wrong turn of a photograph is off by tens of levels on average.
        EXPECT_LT(difference / static_cast<double>(result.pixels.size()), 8.0);
    });
}

}  // namespace
