// korvane-batch split over many processes, as a user runs it: --shard K/N
// runs in any order and all at once give the tree of one plain run,
// --skip-existing finishes what killed runs left, and --report names every
// file once with its outcome.
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TreeImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), KorvaneBatchPath());
    return args;
}

ProgramResult Batch(const std::vector<std::string>& args) {
    return RunProgram(WithProgram(args));
}

// The file count the summary line names ("N개의 파일..."), 0 for "no files".
int SummaryCount(const std::string& out) {
    const size_t mark = out.find("개의 파일");
    return mark == std::string::npos ? 0 : std::atoi(out.substr(0, mark).c_str());
}

std::vector<Json> ReadReport(const std::string& path) {
    std::vector<Json> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        records.push_back(Json::parse(line));
    return records;
}

// --- --shard

struct ShardCase {
    int shards;
    bool together;  // all N started at once, else one after another, last shard first
};

std::string ShardCaseName(const testing::TestParamInfo<ShardCase>& info) {
    std::string name = std::to_string(info.param.shards) + "Shards";
    name += info.param.together ? "AllAtOnce" : "OneAfterAnother";
    return name;
}

// The shards' union against one plain run of the same tree.
void ExpectUnionOfShardsIsOneRun(const std::string& tree, const ShardCase& c) {
    TempDir dir;
    const std::string ref = dir / "ref";
    const std::string out = dir / "out";
    MakeDir(ref);
    MakeDir(out);
    const ProgramResult plain = Batch({"-r", tree, ref});
    const int total = SummaryCount(plain.out);
    ASSERT_GT(total, 0) << plain.out;

    std::vector<ProgramResult> results(c.shards);
    auto argsOf = [&](int k) {
        return std::vector<std::string>{
            "-r", "--shard", std::to_string(k) + "/" + std::to_string(c.shards), tree, out};
    };
    if (c.together) {
        std::vector<std::unique_ptr<BackgroundProgram>> runs;
        for (int k = 0; k < c.shards; ++k)
            runs.push_back(std::make_unique<BackgroundProgram>(WithProgram(argsOf(k))));
        for (int k = 0; k < c.shards; ++k)
            results[k] = runs[k]->Wait();
    } else {
        for (int k = c.shards - 1; k >= 0; --k)
            results[k] = Batch(argsOf(k));
    }
    int counted = 0;
    for (int k = 0; k < c.shards; ++k) {
        SCOPED_TRACE("shard " + std::to_string(k));
        EXPECT_NE(results[k].status, 2) << results[k].err;
        counted += SummaryCount(results[k].out);  // each shard counts its own files only
    }
    EXPECT_EQ(counted, total);
    const TreeImage expected = ImageOf(ref);
    const TreeImage actual = ImageOf(out);
    EXPECT_TRUE(actual == expected) << Differences(expected, actual);
    for (const std::string& name : ListTree(out))
        EXPECT_FALSE(IsStagingName(name)) << name;
}

class ShardUnion : public testing::TestWithParam<ShardCase> {};

TEST_P(ShardUnion, GeneratedTree) {
    TempDir dir;
    ExpectUnionOfShardsIsOneRun(MakeTree(dir), GetParam());
}

TEST_P(ShardUnion, PhotoTree) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "KORVANE_PHOTO_TREE is not set";
    ExpectUnionOfShardsIsOneRun(tree, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Shards, ShardUnion,
                         testing::Values(ShardCase{1, false}, ShardCase{2, false},
                                         ShardCase{3, false}, ShardCase{7, false},
                                         ShardCase{1, true}, ShardCase{2, true}, ShardCase{3, true},
                                         ShardCase{7, true}),
                         ShardCaseName);

TEST(ClusterRunTest, BadShardOrReportEndsWithStatusTwoAndTheReason) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    const struct {
        std::vector<std::string> options;
        const char* reason;
    } cases[] = {
        {{"--shard", "3/3"}, "shard K must be below N"},
        {{"--shard", "0/0"}, "shard count N must be from 1"},
        {{"--shard", "1"}, "shard must be K/N"},
        {{"--shard", "-1/4"}, "shard must be K/N"},
        {{"--shard", "1/4x"}, "shard must be K/N"},
        {{"--shard", " 1/4"}, "shard must be K/N"},
        {{"--shard", "0/1000001"}, "shard count N must be from 1"},
        {{"--shard="}, "needs a value"},
        {{"--report", ""}, "report needs a file name"},
        {{"--report", dir / "no-such-folder/report.jsonl"}, "cannot open the report"},
        {{"--report", dir / "src"}, "cannot open the report"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "src", dir / "dst"});
        SCOPED_TRACE(c.options.front() + " " + (c.options.size() > 1 ? c.options[1] : ""));
        // The reasons are checked in English; the catalogue test covers the rest.
        args.insert(args.begin(), {"/usr/bin/env", "LC_ALL=en_US.UTF-8", KorvaneBatchPath()});
        const ProgramResult result = RunProgram(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// --- --skip-existing

// Killed at random moments, a run leaves every result complete and stamped
// or absent; a rerun with --skip-existing skips the finished ones and
// completes the tree byte for byte.
TEST(ClusterRunTest, SkipExistingFinishesWhatKilledRunsLeft) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 60, 800);
    const std::string ref = dir / "ref";
    const std::string out = dir / "out";
    MakeDir(ref);
    MakeDir(out);
    const std::vector<std::string> args = {"-r", "-j", "3", "--skip-existing", tree, out};
    const auto start = std::chrono::steady_clock::now();
    Batch({"-r", "-j", "3", tree, ref});
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    const TreeImage expected = ImageOf(ref);

    // Four kills at random points of the first half of a run's
    // time in all, so that the killed runs together cannot finish the tree.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> delayMs(whole / 40, whole / 8);
    for (int kill = 0; kill < 4; ++kill) {
        {
            BackgroundProgram run(WithProgram(args));
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            run.Signal(SIGKILL);
            run.Wait();
        }
        for (const auto& [name, entry] : ImageOf(out)) {
            if (entry.isFolder) continue;
            SCOPED_TRACE("after kill " + std::to_string(kill) + ": " + name);
            ASSERT_TRUE(expected.count(name));
            EXPECT_TRUE(expected.at(name) == entry) << "a result is incomplete or unstamped";
        }
    }
    size_t finished = 0;
    for (const auto& [name, entry] : ImageOf(out))
        finished += !entry.isFolder;
    size_t results = 0;
    for (const auto& [name, entry] : expected)
        results += !entry.isFolder;
    EXPECT_LT(finished, results) << "the kills came too late to test anything";

    const std::string report = dir / "report.jsonl";
    const ProgramResult rerun = Batch({"-r", "--skip-existing", "--report", report, tree, out});
    EXPECT_EQ(rerun.status, 1) << rerun.err;  // broken.jpg fails, as in the plain run
    const TreeImage actual = ImageOf(out);
    EXPECT_TRUE(actual == expected) << Differences(expected, actual);
    // The rerun removed what the killed runs left.
    for (const std::string& name : ListTree(out))
        EXPECT_FALSE(IsStagingName(name)) << name;
    size_t skipped = 0;
    for (const Json& record : ReadReport(report))
        skipped += record["outcome"] == "skipped";
    EXPECT_EQ(skipped, finished);
}

// The file system's clock (the coarse one that change times come from) has
// moved past the change time of path: whatever changes from now on has a
// later change time. Waits for that, not for any length of time.
void WaitForChangeTimesAfter(const std::string& path) {
    struct stat mark;
    ASSERT_EQ(stat(path.c_str(), &mark), 0);
    const std::string probe = path + ".clock";
    for (;;) {
        WriteText(probe, "");
        struct stat now;
        ASSERT_EQ(stat(probe.c_str(), &now), 0);
        if (now.st_ctim.tv_sec != mark.st_ctim.tv_sec ? now.st_ctim.tv_sec > mark.st_ctim.tv_sec
                                                      : now.st_ctim.tv_nsec > mark.st_ctim.tv_nsec)
            break;
    }
    unlink(probe.c_str());
}

// Which results count as there: a whole JPEG (SOI first, EOI last), not a
// link, with the source's time in whole seconds, made after the source's
// last change. A result cut short or replaced by a text file with the
// source's time put back, and a source changed in place with its time put
// back (as exiftool -P does), are made again.
TEST(ClusterRunTest, SkipExistingTakesOnlyACompleteStampedResult) {
    const long long sourceTime = 1600000000;
    JpegRecipe earlierRecipe;
    earlierRecipe.width = 40;
    earlierRecipe.height = 30;
    const Bytes earlier = MakeJpeg(earlierRecipe);  // what an earlier run left
    enum class Result { Whole, Truncated, Text, Empty, Folder };
    const struct {
        const char* name;
        Result result;
        long long seconds;
        long nanoseconds;
        bool sourceChangedSince;
        const char* outcome;
    } cases[] = {
        {"SameSecond", Result::Whole, sourceTime, 0, false, "skipped"},
        {"SameSecondOtherFraction", Result::Whole, sourceTime, 999000000, false, "skipped"},
        {"OtherTime", Result::Whole, sourceTime - 1, 0, false, "encoded"},
        {"Empty", Result::Empty, sourceTime, 0, false, "encoded"},
        {"Folder", Result::Folder, sourceTime, 0, false, "failed"},
        {"TruncatedTo100Bytes", Result::Truncated, sourceTime, 0, false, "encoded"},
        {"ATextFile", Result::Text, sourceTime, 0, false, "encoded"},
        {"SourceChangedInPlace", Result::Whole, sourceTime, 0, true, "encoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeDir(dir / "src");
        MakeDir(dir / "dst");
        const std::string source = dir / "src/p.jpg";
        const std::string result = dir / "dst/p.jpg";
        WritePhoto(source, 96, 64);
        SetTime(source, sourceTime, 500000000);
        switch (c.result) {
            case Result::Whole:
                WriteBytes(result, earlier);
                break;
            case Result::Truncated:
                WriteBytes(result, Bytes(earlier.begin(), earlier.begin() + 100));
                break;
            case Result::Text:
                WriteText(result, "earlier result");
                break;
            case Result::Empty:
                WriteText(result, "");
                break;
            case Result::Folder:
                MakeDir(result);
                break;
        }
        SetTime(result, c.seconds, c.nanoseconds);
        if (c.sourceChangedSince) {
            WaitForChangeTimesAfter(result);
            WritePhoto(source, 72, 48, 7);  // the same file, new bytes, its time put back
            SetTime(source, sourceTime, 500000000);
        }

        const ProgramResult run =
            Batch({"--skip-existing", "--report", dir / "r.jsonl", dir / "src", dir / "dst"});
        const std::vector<Json> records = ReadReport(dir / "r.jsonl");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["outcome"], c.outcome);
        if (std::string(c.outcome) == "skipped") {
            EXPECT_EQ(run.status, 0);
            EXPECT_NE(run.out.find("1개의 파일 전부 처리 완료!"), std::string::npos);
            EXPECT_EQ(ReadBytes(result), earlier);
        } else if (std::string(c.outcome) == "encoded") {
            const DecodedJpeg picture = DecodeJpeg(ReadBytes(result));
            EXPECT_TRUE(picture.ok);
            EXPECT_EQ(picture.width, c.sourceChangedSince ? 72 : 96);
        }
    }
}

// --- --report

TEST(ClusterRunTest, ReportNamesEveryFileOnceWithItsOutcome) {
    TempDir dir;
    const std::string tree = MakeTree(dir, 12);
    const std::string out = dir / "out";
    MakeDir(out);
    const std::string report = dir / "report.jsonl";
    ASSERT_EQ(Batch({"-r", "--report", report, tree, out}).status, 1);

    std::map<std::string, Json> byPath;
    for (const Json& record : ReadReport(report))
        EXPECT_TRUE(byPath.emplace(record["path"], record).second) << "twice: " << record["path"];
    std::vector<std::string> jpegs;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string name = fs::relative(entry.path(), tree).string();
        if (!entry.is_directory() && name.find(".txt") == std::string::npos) jpegs.push_back(name);
    }
    ASSERT_EQ(byPath.size(), jpegs.size());
    int kept = 0;
    for (const std::string& name : jpegs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byPath.count(name));
        const Json& record = byPath[name];
        EXPECT_EQ(record["bytes_in"], fs::file_size(tree + "/" + name));
        if (name == "2023/broken.jpg") {
            EXPECT_EQ(record["outcome"], "failed");
            EXPECT_EQ(record["reason"].get<std::string>().rfind("JPEG 파일이 아님", 0), 0u)
                << record["reason"];
            continue;
        }
        const Bytes source = ReadBytes(tree + "/" + name);
        const Bytes result = ReadBytes(out + "/" + name);
        const DecodedJpeg picture = DecodeJpeg(result);
        EXPECT_EQ(record["bytes_out"], result.size());
        EXPECT_EQ(record["width_in"], picture.width);
        EXPECT_EQ(record["width_out"], picture.width);
        EXPECT_EQ(record["height_out"], picture.height);
        EXPECT_GE(record["ms"].get<long long>(), 0);
        EXPECT_FALSE(record.contains("reason"));
        EXPECT_EQ(record["outcome"], source == result ? "kept-source" : "encoded");
        kept += source == result;
    }
    EXPECT_GT(kept, 0) << "the tree should hold a file whose source is kept";

    // A rerun appends: the finished files are skipped, the broken one fails again.
    ASSERT_EQ(Batch({"-r", "--skip-existing", "--report", report, tree, out}).status, 1);
    const std::vector<Json> all = ReadReport(report);
    ASSERT_EQ(all.size(), 2 * jpegs.size());
    for (size_t i = jpegs.size(); i < all.size(); ++i) {
        SCOPED_TRACE(all[i]["path"].get<std::string>());
        EXPECT_EQ(all[i]["outcome"], all[i]["path"] == "2023/broken.jpg" ? "failed" : "skipped");
    }

    // With a shard, only the shard's files are named.
    const std::string shardReport = dir / "shard.jsonl";
    Batch({"-r", "--shard", "1/3", "--skip-existing", "--report", shardReport, tree, out});
    const std::vector<Json> shard = ReadReport(shardReport);
    EXPECT_GT(shard.size(), 0u);
    EXPECT_LT(shard.size(), jpegs.size());
}

// A report that cannot take another line (the file size limit, as a full
// disk would): every file is still done, the run says why its report is
// short, and it ends with status 1, so that a script does not take the
// report for whole.
TEST(ClusterRunTest, AReportThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    MakeDir(dir / "src");
    for (int i = 0; i < 3; ++i)
        WritePhoto(dir / ("src/p" + std::to_string(i) + ".jpg"), 32, 24, i + 1);
    MakeDir(dir / "first");
    const std::string report = dir / "report.jsonl";
    ASSERT_EQ(Batch({"--report", report, dir / "src", dir / "first"}).status, 0);
    // Earlier runs' records, many more bytes than any result here.
    const Bytes records = ReadBytes(report);
    Bytes earlier;
    for (int i = 0; i < 40; ++i)
        earlier.insert(earlier.end(), records.begin(), records.end());
    WriteBytes(report, earlier);
    const std::string limit = std::to_string(earlier.size() + 20);

    MakeDir(dir / "out");
    const ProgramResult run =
        RunProgram({"/usr/bin/prlimit", "--fsize=" + limit, KorvaneBatchPath(), "--report", report,
                    dir / "src", dir / "out"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "3개의 파일 전부 처리 완료!\n");
    EXPECT_NE(run.err.find("korvane-batch: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(report), std::string::npos) << run.err;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(DecodeJpeg(ReadBytes(dir / ("out/p" + std::to_string(i) + ".jpg"))).ok);
}

// --- SIGTERM, SIGHUP

class StopSignal : public testing::TestWithParam<int> {};

// What a scheduler sends before SIGKILL stops like the first Ctrl-C: the
// files in flight are finished, the summary is printed, nothing is left
// half-written.
TEST_P(StopSignal, StopsAfterTheFilesInFlight) {
    TempDir dir;
    const std::string src = dir / "src";
    const std::string dst = dir / "dst";
    MakeDir(src);
    MakeDir(dst);
    for (int i = 0; i < 30; ++i)
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 1600, 1200, i + 1);
    BackgroundProgram run(WithProgram({"-j", "2", src, dst}));
    // Only files that end in .jpg are results; the staging name is not one.
    bool started = false;
    for (int i = 0; i < 4000 && !started; ++i) {
        for (const std::string& name : ListTree(dst))
            started |= name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    run.Signal(GetParam());
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.status, 130);  // a stopped run
    EXPECT_NE(result.out.find("30개의 파일중 "), std::string::npos) << result.out;
    const std::vector<std::string> names = ListTree(dst);
    EXPECT_LT(names.size(), 30u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/" + name)).ok);  // no staging file either
    }
}

std::string SignalName(const testing::TestParamInfo<int>& param) {
    return param.param == SIGTERM ? "SIGTERM" : "SIGHUP";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGHUP), SignalName);

}  // namespace
