// The number of files in flight changes nothing a user sees: the real
// korvane-batch program over the same tree gives the same result files, byte
// for byte, and the same summary with one job, eight and the default.
#include "cluster/FileReport.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>

using namespace korvane;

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

using JobCounts = std::vector<std::vector<std::string>>;

// Runs the tree once per job count (empty: the default, every core) and
// expects every run to match the first.
void ExpectSameForEveryJobCount(const std::string& tree, const OptionCase& c,
                                const JobCounts& jobs = {{"--jobs", "1"}, {"--jobs", "8"}, {}}) {
    TempDir dir;
    std::map<std::string, Bytes> firstTree;
    ProgramResult first;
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

// One progressive photograph far larger than the rest is on the run's
// critical path: it spreads over the threads while the small files fill
// them, decoded, resized and coded in bands, lossy and lossless alike.
const OptionCase kCriticalPathCases[] = {
    {"Plain", {}},
    {"Resize", {"--resize", "1024"}},
    {"Lossless", {"--lossless"}},
    {"LosslessProgressive", {"--lossless", "--progressive"}},
    {"Progressive", {"--progressive"}},
};

class CriticalPath : public testing::TestWithParam<OptionCase> {};

TEST_P(CriticalPath, TheLargeFileGivesTheSameBytesAtEveryJobCount) {
    TempDir dir;
    const std::string tree = dir / "tree";
    MakeDir(tree);
    JpegRecipe large;
    large.width = 2400;
    large.height = 1608;
    large.quality = 95;
    large.progressive = true;
    large.seed = 7;
    WriteJpeg(tree + "/large.jpg", large);
    for (int i = 0; i < 8; ++i)
        WritePhoto(tree + "/small" + std::to_string(i) + ".jpg", 400 + 16 * i, 300, i + 1);
    ExpectSameForEveryJobCount(tree, GetParam(), {{"--jobs", "1"}, {"--jobs", "7"}, {}});
}

INSTANTIATE_TEST_SUITE_P(Options, CriticalPath, testing::ValuesIn(kCriticalPathCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A photo library as deep as real ones: three levels of folders holding 1 to
// 12 pictures of mixed sizes (so that largest-first starts them out of walk
// order), broken files, and one folder whose result folder is blocked by a
// file, so that its files fail, are retried, and fail again.
struct DeepTree {
    std::string source;
    std::vector<std::string> blocked;  // result subfolders to block, relative
};

DeepTree MakeDeepTree(const TempDir& dir) {
    DeepTree tree{dir / "deep", {"2023/01-03"}};
    MakeDir(tree.source);
    unsigned seed = 1;
    int files = 1;
    auto fill = [&](const std::string& folder) {
        MakeDir(folder);
        for (int i = 0; i < files; ++i) {
            const std::string name = folder + "/p" + std::to_string(i) + ".jpg";
            if (seed % 11 == 0)
                WriteText(name, "not a picture");
            else
                WritePhoto(name, 48 + 37 * static_cast<int>(seed % 9),
                           40 + 23 * static_cast<int>(seed % 5), seed);
            ++seed;
        }
        files = files % 12 + 1;
    };
    fill(tree.source);
    for (const char* year : {"2022", "2023", "2024"}) {
        fill(tree.source + "/" + year);
        for (const char* day : {"01-03", "02-14", "07-30"}) {
            fill(tree.source + "/" + year + "/" + day);
            if (std::string(year) == "2024") fill(tree.source + "/" + year + "/" + day + "/edited");
        }
    }
    return tree;
}

// The text with every mention of the result folder (which differs from run
// to run) as RESULT.
std::string Neutral(std::string text, const std::string& resultFolder) {
    for (size_t at = text.find(resultFolder); at != std::string::npos;
         at = text.find(resultFolder, at))
        text.replace(at, resultFolder.size(), "RESULT");
    return text;
}

// The report without the times, in the order it was written.
std::string ReportWithoutTimes(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    std::string line;
    while (std::getline(in, line)) {
        const size_t ms = line.find("\"ms\":");
        text << line.substr(0, ms) << "\n";
    }
    return text.str();
}

TEST(JobCount, DeepTreeGivesTheSameResultsAndTheSameAccounting) {
    TempDir dir;
    const DeepTree tree = MakeDeepTree(dir);
    const std::vector<std::vector<std::string>> jobs = {{"--jobs", "1"}, {"--jobs", "8"}, {}};
    ProgramResult first;
    std::string firstReport;
    std::map<std::string, Bytes> firstTree;
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].empty() ? "default jobs" : "--jobs " + jobs[i][1]);
        const std::string out = dir / ("out" + std::to_string(i));
        const std::string report = dir / ("report" + std::to_string(i) + ".jsonl");
        for (const std::string& blocked : tree.blocked) {
            MakeDir(out + "/" + blocked.substr(0, blocked.rfind('/')));
            WriteText(out + "/" + blocked, "a file where a result folder belongs");
        }
        std::vector<std::string> args = {KorvaneBatchPath(), "-r", "--report", report};
        args.insert(args.end(), jobs[i].begin(), jobs[i].end());
        args.insert(args.end(), {tree.source, out});
        ProgramResult result = RunProgram(args);
        // The summary's details say how long the run took.
        result.err = std::regex_replace(Neutral(result.err, out), std::regex("걸린 시간 [^;]*;"),
                                        "걸린 시간 T;");
        if (i == 0) {
            first = result;
            firstReport = Neutral(ReportWithoutTimes(report), out);
            firstTree = Tree(out);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("2023/01-03/p0.jpg"), std::string::npos) << result.err;
            continue;
        }
        EXPECT_EQ(result.status, first.status);
        EXPECT_EQ(result.out, first.out);  // the summary
        EXPECT_EQ(result.err, first.err);  // the failure lines, in the same order
        EXPECT_EQ(Neutral(ReportWithoutTimes(report), out), firstReport);
        EXPECT_TRUE(Tree(out) == firstTree) << "the result files differ";
    }
}

// What a host sees of a run over the deep tree, in the order it saw it.
struct HostView {
    std::vector<int> positions;
    std::vector<std::pair<std::string, std::string>> failures;
    std::vector<std::string> messages;
    std::string report;
    RunTotals totals;
    std::map<std::string, Bytes> results;
};

// In the engine itself: a file that fails in the processing pass arrives
// when its failure has been accounted for, so only its folder's retry pass
// can make its result; and optionally a stop at the n-th accounted file.
HostView RunDeepTree(const TempDir& dir, const std::string& name, unsigned jobs, int stopAt) {
    const DeepTree tree = MakeDeepTree(dir);
    const std::string late = tree.source + "/2024/02-14/late.jpg";
    const std::string lateTarget = dir / "late-target.jpg";
    std::filesystem::remove(lateTarget);
    if (!FileExists(late)) std::filesystem::create_symlink(lateTarget, late);
    const std::string out = dir / name;
    MakeDir(out);
    for (const std::string& blocked : tree.blocked) {
        MakeDir(out + "/" + blocked.substr(0, blocked.rfind('/')));
        WriteText(out + "/" + blocked, "a file where a result folder belongs");
    }
    RecordingHost host;
    host.m_strSourceFolder = tree.source;
    host.m_strResultFolder = out;
    host.m_bSubfolders = true;
    host.m_nJobs = jobs;
    CFileReport report;
    std::string error;
    const std::string reportPath = dir / (name + ".jsonl");
    EXPECT_TRUE(report.Open(reportPath, error)) << error;
    host.SetFileReport(&report);
    int calls = 0;
    host.onProgress = [&](int) {
        ++calls;
        if (!host.failures.empty() && host.failures.back().first == late && !FileExists(lateTarget))
            WritePhoto(lateTarget, 90, 70, 77);
        if (calls == stopAt) host.m_jobState = StopRequested;
    };
    host.RunBatch();
    for (auto& [path, reason] : host.failures)
        reason = Neutral(reason, out);
    HostView view{host.positions,
                  host.failures,
                  host.messages,
                  Neutral(ReportWithoutTimes(reportPath), out),
                  host.totals.empty() ? RunTotals{} : host.totals.back(),
                  Tree(out)};
    view.totals.elapsedMs = 0;
    return view;
}

std::string TotalsText(const RunTotals& t) {
    std::ostringstream text;
    text << t.counted << " " << t.succeeded << " " << t.recompressed << " " << t.keptSource << " "
         << t.skipped << " " << t.failed << " " << t.leftOut << " " << t.bytesBefore << " "
         << t.bytesAfter << " " << t.stopped;
    return text.str();
}

bool IsSubsequence(const std::vector<std::pair<std::string, std::string>>& part,
                   const std::vector<std::pair<std::string, std::string>>& whole) {
    size_t at = 0;
    for (const auto& item : whole)
        if (at < part.size() && part[at] == item) ++at;
    return at == part.size();
}

TEST(JobCount, DeepTreeInTheEngineKeepsTheOrderOfAccountingAndRetries) {
    TempDir dir;
    const HostView one = RunDeepTree(dir, "one", 1, 0);
    // The late file failed first, and its retry made its result.
    ASSERT_TRUE(one.results.count("2024/02-14/late.jpg"));
    EXPECT_TRUE(DecodeJpeg(one.results.at("2024/02-14/late.jpg")).ok);
    for (const unsigned jobs : {8u, 0u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        const HostView many =
            RunDeepTree(dir, "many" + std::to_string(jobs), jobs ? jobs : AvailableCores(), 0);
        EXPECT_EQ(many.positions, one.positions);
        EXPECT_EQ(many.failures, one.failures);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(TotalsText(many.totals), TotalsText(one.totals));
        EXPECT_TRUE(many.results == one.results) << "the result files differ";
    }
}

// A stop part-way: with one job nothing else is in flight; with eight, the
// files in flight (in the folders after the stop's) finish and are accounted
// for in walk order. So one job's accounting is where eight's starts, eight's
// is a part of the whole run's in its order, and each result is whole.
TEST(JobCount, DeepTreeStoppedPartWayAccountsInWalkOrder) {
    TempDir dir;
    const HostView whole = RunDeepTree(dir, "whole", 1, 0);
    const HostView one = RunDeepTree(dir, "one", 1, 9);
    const HostView eight = RunDeepTree(dir, "eight", 8, 9);
    ASSERT_GE(eight.positions.size(), one.positions.size());
    EXPECT_TRUE(std::equal(one.positions.begin(), one.positions.end(), eight.positions.begin()));
    EXPECT_TRUE(IsSubsequence(one.failures, eight.failures));
    EXPECT_TRUE(IsSubsequence(eight.failures, whole.failures));
    for (const HostView* stopped : {&one, &eight}) {
        EXPECT_TRUE(stopped->totals.stopped);
        for (const auto& [name, bytes] : stopped->results) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(whole.results.count(name));
            EXPECT_TRUE(bytes == whole.results.at(name)) << "a result differs from the whole run's";
        }
    }
    // The stopped run's records name files in the whole run's order; one that
    // succeeded has the whole run's record (a failure may stand where the
    // whole run's retry pass made a result: a stop skips the retry passes).
    auto pathOf = [](const std::string& line) { return line.substr(0, line.find("\"outcome\"")); };
    std::vector<std::string> wholeLines;
    std::istringstream wholeStream(whole.report);
    for (std::string line; std::getline(wholeStream, line);)
        wholeLines.push_back(line);
    std::istringstream lines(eight.report);
    size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
        while (at < wholeLines.size() && pathOf(wholeLines[at]) != pathOf(line))
            ++at;
        ASSERT_LT(at, wholeLines.size()) << "out of order or unknown: " << line;
        if (line.find("\"outcome\":\"failed\"") == std::string::npos) {
            EXPECT_EQ(line, wholeLines[at]);
        }
        ++at;
    }
}

}  // namespace
