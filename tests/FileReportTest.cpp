/*
 * Tests the JSON report from single lines up to files shared by several writers. Records built by
 * SampleRecord go through FileRecordLine or CFileReport, and LinesOf and RecordsOf read the result
 * back from disk. The concurrency and kill tests give each record a path from LongName, so a line
 * found in the file shows which writer made it and a lost record can be named. Tests that need
 * separate processes fork, and the child ends by _exit or SIGKILL, so it does not run on into the
 * parent's checks.
 */
#include "batch/FileReport.h"

#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

using nlohmann::json;

// Terminated lines come back without their '\n', and empty lines are kept: "a\n\nb" gives "a", ""
// and "b". A final '\n' adds no empty entry, so EndsWithNewline is needed to tell a finished last
// line from a cut one. A file that cannot be opened gives no lines.
std::vector<std::string> LinesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(all.substr(start));  // a last line without its '\n'
            break;
        }
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The emptiness check has to come first, since back() on an empty container is undefined. An empty
// report therefore counts as not ending in a newline.
bool EndsWithNewline(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return !bytes.empty() && bytes.back() == '\n';
}

// Parses every line as one record; fails the test on a line that is not.
// Empty lines are skipped, as readers do: a run that opens the report while
// another process's long line is still being copied in starts its first
// record on a line of its own (see CFileReport).
std::vector<json> RecordsOf(const std::string& path) {
    std::vector<json> records;
    for (const std::string& line : LinesOf(path)) {
        if (line.empty()) continue;
        // With exceptions switched off, a bad line becomes a discarded value instead of a throw,
        // so the loop goes on and reports every bad line. The discarded value stays in the result
        // and counts towards its size.
        records.push_back(json::parse(line, nullptr, false));
        EXPECT_FALSE(records.back().is_discarded()) << "not one JSON record: " << line;
    }
    return records;
}

// Apart from path and outcome the fields are fixed, so a later call with the same arguments gives
// the same record. The kill test relies on this to rebuild the exact line a run should have
// written.
FileRecord SampleRecord(std::string path, FileOutcome outcome) {
    FileRecord record;
    record.path = std::move(path);
    record.outcome = outcome;
    record.reason = outcome == FileOutcome::Failed ? "Not a JPEG file: starts with 0x89 0x50" : "";
    record.bytesIn = 5'000'000'123ull;  // beyond 32 bits
    record.bytesOut = 1'234'567;
    record.widthIn = 6000;
    record.heightIn = 4000;
    record.widthOut = 1024;
    record.heightOut = 683;
    record.ms = 1234;
    return record;
}

TEST(FileReportTest, RecordsRoundTripForEveryOutcome) {
    for (FileOutcome outcome : {FileOutcome::Encoded, FileOutcome::KeptSource, FileOutcome::Skipped,
                                FileOutcome::Failed}) {
        SCOPED_TRACE(OutcomeName(outcome));
        const FileRecord record = SampleRecord("2023/trip/IMG_0001.JPG", outcome);
        const std::string line = FileRecordLine(record);
        // The first '\n' being the last character proves both that the line is terminated and that
        // there is no other newline in it.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        const json parsed = json::parse(line);
        EXPECT_EQ(parsed["path"], record.path);
        EXPECT_EQ(parsed["outcome"], OutcomeName(outcome));
        // For the other outcomes the key must be absent, not present with an empty string.
        EXPECT_EQ(parsed.contains("reason"), outcome == FileOutcome::Failed);
        if (outcome == FileOutcome::Failed) {
            EXPECT_EQ(parsed["reason"], record.reason);
        }
        // Read back as 64 bits: cut to 32 bits, 5000000123 would come out as 705032827.
        EXPECT_EQ(parsed["bytes_in"].get<uint64_t>(), record.bytesIn);
        EXPECT_EQ(parsed["bytes_out"].get<uint64_t>(), record.bytesOut);
        EXPECT_EQ(parsed["width_in"], 6000);
        EXPECT_EQ(parsed["height_in"], 4000);
        EXPECT_EQ(parsed["width_out"], 1024);
        EXPECT_EQ(parsed["height_out"], 683);
        EXPECT_EQ(parsed["ms"], 1234);
        EXPECT_FALSE(parsed.contains("path_bytes"));
    }
    // The loop compares the line with OutcomeName itself, so a changed name would pass there. This
    // pins one spelling that readers of the report see.
    EXPECT_STREQ(OutcomeName(FileOutcome::KeptSource), "kept-source");
}

TEST(FileReportTest, AwkwardNamesStayOnOneLineAndComeBackExactly) {
    const std::string names[] = {
        "say \"cheese\".jpg", "back\\slash.jpg",     "line\nbreak.jpg",       "cr\rtab\t.jpg",
        "bell\x07\x1f.jpg",   "여름 바다/사진.jpeg", "{\"path\": \"x\"}.jpg",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The name with a line break is the critical one: written raw, its '\n' would be found
        // inside the path and one record would become two lines.
        const std::string line = FileRecordLine(SampleRecord(name, FileOutcome::Encoded));
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        const json parsed = json::parse(line);
        EXPECT_EQ(parsed["path"].get<std::string>(), name);
        EXPECT_FALSE(parsed.contains("path_bytes"));
    }
}

// JSON text has to be valid UTF-8, so bytes that are not are shown as U+FFFD (ef bf bd) in path,
// and path_bytes carries the whole name in hex. For "bad\xff.jpg" that is 62 61 64 ff 2e 6a 70 67.
// In the last case ea b0 is the start of a three-byte character and gives one replacement, not
// two.
TEST(FileReportTest, NamesThatAreNotUtf8KeepTheirBytesInHex) {
    const struct {
        std::string name;
        std::string shown;
        std::string hex;
    } cases[] = {
        {"bad\xff.jpg", "bad\xef\xbf\xbd.jpg", "626164ff2e6a7067"},
        {"latin1-\xe9t\xe9.jpg", "latin1-\xef\xbf\xbdt\xef\xbf\xbd.jpg",
         "6c6174696e312de974e92e6a7067"},
        {"cut-\xea\xb0.jpg", "cut-\xef\xbf\xbd.jpg", "6375742deab02e6a7067"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        FileRecord record = SampleRecord(c.name, FileOutcome::Failed);
        // The reason quotes the same bytes, so it needs the same replacement; otherwise the line
        // would not parse even with a clean path.
        record.reason = "cannot open " + c.name;
        const json parsed = json::parse(FileRecordLine(record));
        EXPECT_EQ(parsed["path"].get<std::string>(), c.shown);
        EXPECT_EQ(parsed["path_bytes"], c.hex);
        EXPECT_EQ(parsed["reason"].get<std::string>(), "cannot open " + c.shown);
    }
}

// The first path lies in a folder that does not exist, which shows that Open does not make
// parents; the second names a folder. The message must hold both the path and the system's reason.
TEST(FileReportTest, OpenFailuresCarryTheirReason) {
    TempDir dir;
    MakeDir(dir / "folder");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir / "missing/report.jsonl", "그런 파일이나 폴더가 없음"},
        {dir / "folder", "폴더임"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CFileReport report;
        std::string error;
        EXPECT_FALSE(report.Open(c.path, error));
        EXPECT_FALSE(report.IsOpen());
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Writing after a failed Open must return false, so a caller that missed the first error
        // still learns that nothing was recorded.
        EXPECT_FALSE(report.Write(SampleRecord("a.jpg", FileOutcome::Encoded), error));
    }
}

TEST(FileReportTest, ARerunAppends) {
    TempDir dir;
    const std::string path = dir / "report.jsonl";
    std::string error;
    for (int run = 0; run < 2; ++run) {
        // Declared inside the loop, so the first report is destroyed before the second opens the
        // same path. Had Open truncated the file, only the three records of run1 would remain
        // instead of six.
        CFileReport report;
        ASSERT_TRUE(report.Open(path, error)) << error;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(report.Write(
                SampleRecord("run" + std::to_string(run) + "/" + std::to_string(i) + ".jpg",
                             FileOutcome::Encoded),
                error))
                << error;
    }
    const std::vector<json> records = RecordsOf(path);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0]["path"], "run0/0.jpg");
    EXPECT_EQ(records[5]["path"], "run1/2.jpg");
}

// Long names make a line span several pages, so writes that were not whole
// would show up as mixed lines.
std::string LongName(int writer, int index) {
    // Writer 0 gets 3000 times 'a' and writer 5 gets 3185 times 'f', so both length and letter
    // differ between writers. The kill test reads the writer back from the first letter, which
    // holds for writers 0 to 25.
    return std::string(3000 + writer * 37, 'a' + writer) + "/" + std::to_string(index) + ".jpg";
}

// The size check and the set work together. The set alone hides duplicates, but if the number of
// records is exact and each expected name is present, no name can occur twice.
void ExpectEveryRecordOnceAndWhole(const std::string& path, int writers, int perWriter) {
    const std::vector<json> records = RecordsOf(path);
    ASSERT_EQ(records.size(), static_cast<size_t>(writers * perWriter));
    std::set<std::string> seen;
    for (const json& record : records)
        seen.insert(record.value("path", ""));
    for (int writer = 0; writer < writers; ++writer)
        for (int i = 0; i < perWriter; ++i)
            EXPECT_EQ(seen.count(LongName(writer, i)), 1u);
    EXPECT_TRUE(EndsWithNewline(path));
}

TEST(FileReportTest, EightThreadsSharingOneReportWriteWholeLines) {
    constexpr int kThreads = 8, kPerThread = 300;
    TempDir dir;
    const std::string path = dir / "report.jsonl";
    CFileReport report;
    std::string error;
    ASSERT_TRUE(report.Open(path, error)) << error;
    std::vector<std::thread> threads;
    // Threads only count their failures here; the count is compared after all of them have joined.
    std::atomic<int> failures{0};
    // The loop variable t is captured by value because it changes while the threads run. The
    // report is shared by reference, but each thread has its own error string, since writing to a
    // common one would be a data race.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::string writeError;
            for (int i = 0; i < kPerThread; ++i)
                if (!report.Write(SampleRecord(LongName(t, i), FileOutcome::Encoded), writeError))
                    ++failures;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    ExpectEveryRecordOnceAndWhole(path, kThreads, kPerThread);
}

// Each child has its own descriptor: what keeps the lines whole here is the
// kernel's O_APPEND, as between the tasks of a cluster sharing a report.
TEST(FileReportTest, EightProcessesAppendingToOneFileWriteWholeLines) {
    constexpr int kProcesses = 8, kPerProcess = 300;
    TempDir dir;
    const std::string path = dir / "report.jsonl";
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child cannot report through gtest to the parent, so its exit status carries the
        // result: 0 only if Open and every Write succeeded. _exit also skips destructors,
        // including that of dir, which the parent still uses.
        if (pid == 0) {
            CFileReport report;
            std::string error;
            bool ok = report.Open(path, error);
            for (int i = 0; ok && i < kPerProcess; ++i)
                ok = report.Write(SampleRecord(LongName(p, i), FileOutcome::Encoded), error);
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read, or records still being written would
    // look lost.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectEveryRecordOnceAndWhole(path, kProcesses, kPerProcess);
    // At most one empty line for each process that opened the report.
    const std::vector<std::string> lines = LinesOf(path);
    EXPECT_LE(std::count(lines.begin(), lines.end(), std::string()), kProcesses);
}

// Runs that are killed at random moments leave whole records, except that a
// kill landing inside a write of a line that spans a page boundary can leave
// the first part of that line: the rerun then starts on a fresh line, so the
// piece stays one bad line, and no record is lost or mixed with another.
TEST(FileReportTest, KilledRunsLeaveWholeLinesAndRerunsAppend) {
    TempDir dir;
    const std::string path = dir / "report.jsonl";
    const unsigned seed = std::random_device{}();
    // The seed fixes the delays, not where in a write the kill lands, so repeating a seed need not
    // repeat the same tear.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(1, 40);
    constexpr int kRuns = 6;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CFileReport report;
            std::string error;
            // A child that exits here was not ended by a signal, so the WIFSIGNALED check below
            // fails instead of the run passing as killed.
            if (!report.Open(path, error)) _exit(1);
            // Endless on purpose: only the parent's SIGKILL ends it, so a kill can come at any
            // point of a write.
            for (int i = 0;; ++i)
                report.Write(SampleRecord(LongName(run, i), FileOutcome::Encoded), error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    {
        // The block closes the report before the file is checked. Its record must be the last line
        // by itself, even if the last killed run left a piece without a newline.
        CFileReport report;
        std::string error;
        ASSERT_TRUE(report.Open(path, error)) << error;
        ASSERT_TRUE(report.Write(SampleRecord("after the kills.jpg", FileOutcome::Skipped), error));
    }
    const std::vector<std::string> lines = LinesOf(path);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines.back())["path"], "after the kills.jpg");
    EXPECT_TRUE(EndsWithNewline(path));
    // Each run's records in order, without gaps; a torn piece only as the
    // last line of its run.
    std::vector<int> next(kRuns, 0);
    std::vector<bool> torn(kRuns, false);
    // The last line is left out, since it is the record written after the kills and belongs to no
    // run.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        // The text {"path":" is nine characters long, so index 9 holds the first letter of
        // LongName: 'c' means run 2. A line too short to have that letter gives -1 and is
        // rejected.
        const int run = lines[i].size() > 9 ? lines[i][9] - 'a' : -1;  // {"path":"a...
        ASSERT_TRUE(run >= 0 && run < kRuns) << lines[i];
        ASSERT_FALSE(torn[run]) << "a line after the torn piece of run " << run;
        // The n-th line of a run must be its record n, counted from 0. A skipped or repeated
        // record differs from the expected one in its index, so it fails the comparison and is not
        // a prefix of it either.
        const std::string expected =
            FileRecordLine(SampleRecord(LongName(run, next[run]++), FileOutcome::Encoded));
        if (lines[i] + "\n" == expected) continue;
        torn[run] = true;
        EXPECT_EQ(expected.compare(0, lines[i].size(), lines[i]), 0) << "not a piece of a record";
    }
}

// A write that the file size limit cuts short fails with its reason; the cut
// piece stays one bad line, and a rerun's record starts on a line of its own.
TEST(FileReportTest, AWriteCutShortByTheFileSizeLimitLeavesOneBadLine) {
    TempDir dir;
    const std::string path = dir / "report.jsonl";
    const std::string errorPath = dir / "error.txt";
    // Every record for "x.jpg" has the same length, so the limit below can be given in lines.
    const int lineSize =
        static_cast<int>(FileRecordLine(SampleRecord("x.jpg", FileOutcome::Encoded)).size());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that
        // CFileReport can report.
        signal(SIGXFSZ, SIG_IGN);
        CFileReport report;
        std::string error;
        if (!report.Open(path, error)) _exit(100);
        // Room for three and a half lines: if a line had 200 bytes the limit would be 700, so
        // three records fit and the fourth is cut after 100 bytes. The limit is set in the child
        // only, so the parent's rerun can still extend the file.
        const rlim_t limit = 3 * lineSize + lineSize / 2;
        const rlimit fileSize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fileSize);
        int written = 0;
        while (report.Write(SampleRecord("x.jpg", FileOutcome::Encoded), error))
            ++written;
        // A second failure: nothing at all fits any more.
        std::string second;
        report.Write(SampleRecord("y.jpg", FileOutcome::Encoded), second);
        std::ofstream(errorPath) << error << "\n" << second;
        // The number of whole records travels as the exit status. 3 is expected, and 100 is kept
        // apart for a failed Open.
        _exit(written);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::vector<std::string> errors = LinesOf(errorPath);
    // One line for each failure: the first write was cut in the middle, the second could not store
    // a single byte and gets the system's own reason.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].find("only part of a record was written"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("파일이 너무 큼"), std::string::npos) << errors[1];
    EXPECT_FALSE(EndsWithNewline(path));

    CFileReport rerun;
    std::string error;
    ASSERT_TRUE(rerun.Open(path, error)) << error;
    ASSERT_TRUE(rerun.Write(SampleRecord("z.jpg", FileOutcome::Skipped), error)) << error;
    const std::vector<std::string> lines = LinesOf(path);
    // Three whole records, the cut piece and the rerun's record. Without a newline put in before
    // it, "z.jpg" would be glued to the piece and there would be only four lines.
    ASSERT_EQ(lines.size(), 5u);
    for (int i : {0, 1, 2})
        EXPECT_EQ(json::parse(lines[i])["path"], "x.jpg");
    EXPECT_TRUE(json::parse(lines[3], nullptr, false).is_discarded()) << lines[3];
    EXPECT_EQ(json::parse(lines[4])["path"], "z.jpg");
}

}  // namespace
