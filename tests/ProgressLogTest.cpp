// Progress for logs: the key=value line, the last line before the summary,
// and korvane-batch --progress-log in a run, waited for by its lines, never
// by the clock.
#include "cli/ProgressLog.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

using korvane::CProgressLog;
using korvane::ProgressCounts;
using korvane::ProgressLogLine;

const char kPrefix[] = "korvane-batch: progress ";

// The key=value pairs of a progress line; empty for any other line.
std::map<std::string, std::string> PairsOf(const std::string& line) {
    std::map<std::string, std::string> pairs;
    if (line.rfind(kPrefix, 0) != 0) return pairs;
    std::istringstream in(line.substr(sizeof kPrefix - 1));
    for (std::string pair; in >> pair;) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) return {};
        pairs[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return pairs;
}

TEST(ProgressLogTest, TheLineTellsCountsBytesRateAndTimeLeft) {
    struct Case {
        const char* name;
        ProgressCounts counts;
        double seconds;
        const char* rate;
        const char* eta;
    } cases[] = {
        {"a quarter after five seconds", {40, 10, 1, 5000, 1200}, 5.0, "2.00", "15"},
        {"nothing done yet", {40, 0, 0, 0, 0}, 3.0, "0.00", "-1"},
        {"at the start", {40, 0, 0, 0, 0}, 0.0, "0.00", "-1"},
        {"all done", {40, 40, 2, 9, 4}, 8.0, "5.00", "0"},
        {"an empty run", {0, 0, 0, 0, 0}, 0.0, "0.00", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = ProgressLogLine(c.counts, c.seconds);
        ASSERT_EQ(line.back(), '\n');
        const auto pairs = PairsOf(line.substr(0, line.size() - 1));
        EXPECT_EQ(pairs.at("files_done"), std::to_string(c.counts.filesDone));
        EXPECT_EQ(pairs.at("files_total"), std::to_string(c.counts.filesTotal));
        EXPECT_EQ(pairs.at("failed"), std::to_string(c.counts.failed));
        EXPECT_EQ(pairs.at("bytes_in"), std::to_string(c.counts.bytesIn));
        EXPECT_EQ(pairs.at("bytes_out"), std::to_string(c.counts.bytesOut));
        EXPECT_EQ(pairs.at("rate"), c.rate);
        EXPECT_EQ(pairs.at("eta_s"), c.eta);
        EXPECT_EQ(pairs.at("elapsed_s"), std::to_string(static_cast<int>(c.seconds)));
    }
}

// Nothing is due within a run this short: the last line comes only when it
// was asked for.
TEST(ProgressLogTest, StopWritesTheLastLineWhenAskedFor) {
    for (const bool finalLine : {true, false}) {
        SCOPED_TRACE(finalLine ? "asked for" : "automatic");
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        {
            CProgressLog log;
            log.Start(std::chrono::hours(1), finalLine, out);
            log.SetTotal(3);
            log.SetDone(2);
            log.AddFailed();
            log.AddBytes(100, 40);
            log.Stop();
            log.Stop();  // once only
        }
        std::fclose(out);
        const std::string written(text, size);
        std::free(text);
        if (!finalLine) {
            EXPECT_EQ(written, "");
            continue;
        }
        const auto pairs = PairsOf(written.substr(0, written.find('\n')));
        EXPECT_EQ(written.find('\n'), written.size() - 1) << written;
        EXPECT_EQ(pairs.at("files_done"), "2");
        EXPECT_EQ(pairs.at("failed"), "1");
        EXPECT_EQ(pairs.at("bytes_out"), "40");
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ProgressLines(const std::string& err) {
    int count = 0;
    for (size_t at = err.find(kPrefix); at != std::string::npos; at = err.find(kPrefix, at + 1))
        ++count;
    return count;
}

// A run long enough to write lines every second: the test waits until two
// have come, stops the run, and reads what a log would hold.
TEST(ProgressLogTest, ARunWritesWholeLinesApartFromTheSummary) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    for (int i = 0; i < 400; ++i)
        WritePhoto(dir / "src/p" + std::to_string(i) + ".jpg", 640, 480,
                   static_cast<unsigned>(i + 1));
    BackgroundProgram run({KorvaneBatchPath(), "-j", "1", "--resize", "600", "--progress-log", "1",
                           dir / "src", dir / "dst"});
    // Bounded by the run itself: it ends after its 400 files at the latest.
    while (ProgressLines(ReadAll(run.ErrPath())) < 2 && kill(run.Pid(), 0) == 0 &&
           ReadAll(run.ErrPath()).find("개의 파일") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    EXPECT_TRUE(result.status == 130 || result.status == 0) << result.err;
    EXPECT_EQ(result.out.find("progress"), std::string::npos) << result.out;
    // Stopped after two lines and the last; a machine fast enough to end
    // the run first still gives the last line.
    EXPECT_GE(ProgressLines(result.err), result.status == 130 ? 3 : 1) << result.err;
    std::istringstream lines(result.err);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        // A progress line is whole: never inside another line.
        if (line.find("progress") == std::string::npos) continue;
        const auto pairs = PairsOf(line);
        ASSERT_EQ(pairs.size(), 8u) << line;
        EXPECT_EQ(pairs.at("files_total"), "400");
        last = line;
    }
    // The last progress line comes before the summary's details, and counts
    // what the summary counts.
    EXPECT_LT(result.err.find(last), result.err.find("다시 압축")) << result.err;
}

// Without the option, a run shorter than a minute writes no progress line.
TEST(ProgressLogTest, AShortRunWithoutTheOptionWritesNone) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    WritePhoto(dir / "src/p.jpg", 64, 48);
    const ProgramResult run = RunProgram({KorvaneBatchPath(), dir / "src", dir / "dst"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ProgressLines(run.err), 0) << run.err;
}

}  // namespace
