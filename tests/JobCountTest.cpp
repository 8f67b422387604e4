// The number of files in flight changes nothing a user sees: the real
// korvane-batch program over the same tree gives the same result files, byte
// for byte, and the same summary with one job, eight and the default.
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// Every file and folder below root with its bytes (folders: empty).
std::map<std::string, Bytes> Tree(const std::string& root) {
    std::map<std::string, Bytes> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? ReadBytes(entry.path().string()) : Bytes{};
    return tree;
}

struct OptionCase {
    const char* name;
    std::vector<std::string> options;
};

// A failing case shows its name instead of its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

const OptionCase kOptionCases[] = {
    {"Plain", {}},
    {"Resize", {"--resize", "1024"}},
    {"RotateClockwise", {"--rotate", "cw"}},
    {"Subfolders", {"-r"}},
    {"Quality95", {"-q", "95"}},
    {"ResizeAndRotate", {"--resize", "1024", "--rotate", "ccw"}},
    {"RotateAutoAllMetadata", {"--rotate", "auto", "--metadata", "all"}},
    {"NoMetadataNoEnlarge", {"--metadata", "none", "--resize", "320", "--no-enlarge"}},
};

// Runs the tree once per job count and expects every run to match the first.
void ExpectSameForEveryJobCount(const std::string& tree, const OptionCase& c) {
    TempDir dir;
    std::map<std::string, Bytes> firstTree;
    ProgramResult first;
    const std::vector<std::vector<std::string>> jobs = {{"--jobs", "1"}, {"--jobs", "8"}, {}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string out = dir / ("out" + std::to_string(i));
        MakeDir(out);
        std::vector<std::string> args = {KorvaneBatchPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), jobs[i].begin(), jobs[i].end());
        args.insert(args.end(), {tree, out});
        SCOPED_TRACE(jobs[i].empty() ? "default jobs" : "--jobs " + jobs[i][1]);
        const ProgramResult result = RunProgram(args);
        if (i == 0) {
            first = result;
            firstTree = Tree(out);
            EXPECT_FALSE(firstTree.empty());
            continue;
        }
        EXPECT_EQ(result.status, first.status);
        EXPECT_EQ(result.out, first.out);  // the summary
        EXPECT_TRUE(Tree(out) == firstTree) << "the result files differ";
    }
}

// A small tree that has what real folders have: pictures with and without
// an Exif block, grey and CMYK ones, a subfolder, files that fail.
std::string MakeTree(const TempDir& dir) {
    const std::string tree = dir / "tree";
    MakeDir(tree);
    MakeDir(tree + "/sub");
    for (int i = 0; i < 6; ++i)
        WritePhoto(tree + "/p" + std::to_string(i) + ".jpg", 320 + 16 * i, 200, i + 1);
    JpegRecipe exif;
    exif.width = 300;
    exif.height = 420;
    exif.app1Payloads = {{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}};
    WriteJpeg(tree + "/exif.JPG", exif);
    JpegRecipe lying;
    lying.width = 280;
    lying.height = 180;
    lying.app1Payloads = {OrientedExif(6, 280, 180)};
    WriteJpeg(tree + "/sub/lying.jpg", lying);
    JpegRecipe grey;
    grey.components = 1;
    grey.inSpace = JCS_GRAYSCALE;
    WriteJpeg(tree + "/sub/grey.jpeg", grey);
    JpegRecipe cmyk;
    cmyk.components = 4;
    cmyk.inSpace = JCS_CMYK;
    cmyk.progressive = true;
    WriteJpeg(tree + "/sub/cmyk.jpg", cmyk);
    WritePhoto(tree + "/sub/q.jpg", 200, 300, 9);
    WriteText(tree + "/broken.jpg", "not a picture");
    WriteText(tree + "/sub/broken.jpg", "");
    return tree;
}

class JobCount : public testing::TestWithParam<OptionCase> {};

TEST_P(JobCount, GeneratedTreeGivesTheSameResults) {
    TempDir dir;
    ExpectSameForEveryJobCount(MakeTree(dir), GetParam());
}

TEST_P(JobCount, PhotoTreeGivesTheSameResults) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    // A photo tree keeps its pictures in subfolders, so every case walks them.
    OptionCase c = GetParam();
    if (std::find(c.options.begin(), c.options.end(), "-r") == c.options.end())
        c.options.insert(c.options.begin(), "-r");
    ExpectSameForEveryJobCount(tree, c);
}

INSTANTIATE_TEST_SUITE_P(Options, JobCount, testing::ValuesIn(kOptionCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
