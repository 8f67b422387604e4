// How the engine feeds files to its jobs, seen from what a user gets: every
// file of a folder larger than one batch of work is done, a stop names only
// the files that ran, and the memory budget holds files back.
#include "cluster/FileReport.h"
#include "imaging/JpegDecoder.h"
#include "imaging/MemoryBudget.h"
#include "imaging/PixelBlock.h"
#include "tests/support/HeaderGate.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/PixelBlocks.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHost.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

using Json = nlohmann::json;

std::vector<Json> ReadReport(const std::string& path) {
    std::vector<Json> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        records.push_back(Json::parse(line));
    return records;
}

std::string FileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.jpg", i);
    return name;
}

std::string FirstInDirectoryOrder(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    std::string first;
    while (dirent* entry = listing ? readdir(listing) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        first = entry->d_name;
        break;
    }
    if (listing) closedir(listing);
    return first;
}

// --- a folder larger than the engine takes at once

struct JobsCase {
    const char* name;
    std::vector<std::string> jobs;  // the -j option, or none for the default
};

void PrintTo(const JobsCase& c, std::ostream* out) {
    *out << c.name;
}

class LargeFolder : public testing::TestWithParam<JobsCase> {};

// 600 files: more than a batch of work, whatever the number of jobs up to 16
// (and the default on machines up to 36 cores).
TEST_P(LargeFolder, EveryFileIsDoneAndCountedOnce) {
    constexpr int kFiles = 600;
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    for (int i = 0; i < kFiles; ++i)
        WritePhoto(dir / "src/" + FileName(i), 16, 16, static_cast<unsigned>(i + 1));
    // --quiet: nothing on stderr but failures.
    std::vector<std::string> args = {KorvaneBatchPath(), "--quiet", "--report",
                                     dir / "report.jsonl"};
    args.insert(args.end(), GetParam().jobs.begin(), GetParam().jobs.end());
    args.insert(args.end(), {dir / "src", dir / "dst"});

    const ProgramResult run = RunProgram(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "600개의 파일 전부 처리 완료!\n");
    const std::vector<Json> records = ReadReport(dir / "report.jsonl");
    EXPECT_EQ(records.size(), static_cast<size_t>(kFiles));
    std::set<std::string> named;
    for (const Json& record : records) {
        EXPECT_NE(record["outcome"], "failed") << record.dump();
        named.insert(record["path"].get<std::string>());
    }
    EXPECT_EQ(named.size(), static_cast<size_t>(kFiles)) << "each file named once";
    for (int i = 0; i < kFiles; ++i) {
        const Bytes result = ReadBytes(dir / "dst/" + FileName(i));
        if (!DecodeJpeg(result).ok) ADD_FAILURE() << "no result for " << FileName(i);
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, LargeFolder,
                         testing::Values(JobsCase{"TwoJobs", {"--jobs", "2"}},
                                         JobsCase{"FourJobs", {"--jobs", "4"}},
                                         JobsCase{"SixteenJobs", {"-j", "16"}},
                                         JobsCase{"DefaultJobs", {}}),
                         CaseName<JobsCase>);

// --- a stop while files wait for their turn

// The stop comes when the first file is counted, from the engine's own
// serial stage: with several jobs, most files have not started then. The
// summary, the failures and the report name only files that ran, and every
// file counted as done has its result. The first file is the largest, so it
// starts first; every other file waits at its header until the stop, so the
// stop finds files waiting on any machine.
TEST(StopWithFilesWaiting, OnlyTheFilesThatRanAreCountedAndReported) {
    constexpr int kFiles = 40;
    constexpr unsigned kWaitingWidth = 32, kWaitingHeight = 24;
    for (const unsigned jobs : {2u, 4u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        TempDir dir;
        MakeDir(dir / "src");
        MakeDir(dir / "dst");
        for (int i = 0; i < kFiles; ++i)
            WritePhoto(dir / "src/" + FileName(i), kWaitingWidth, kWaitingHeight,
                       static_cast<unsigned>(i + 1));
        // The walk takes a folder in its directory order: the file it meets
        // first becomes the one that may run, rewritten in place so that the
        // order stays.
        WritePhoto(dir / "src/" + FirstInDirectoryOrder(dir / "src"), 96, 64, 1);
        korvane::CFileReport report;
        std::string error;
        ASSERT_TRUE(report.Open(dir / "report.jsonl", error)) << error;

        RecordingHost host;
        host.m_strSourceFolder = dir / "src";
        host.m_strResultFolder = dir / "dst";
        host.m_nJobs = jobs;
        host.SetFileReport(&report);
        host.onProgress = [&](int position) {
            if (position < 1) return;
            host.m_jobState = korvane::StopRequested;
            header_gate::Open();
        };
        header_gate::Arm(kWaitingWidth, kWaitingHeight);
        const bool ran = host.RunBatch();
        header_gate::Open();
        ASSERT_TRUE(ran);

        const std::vector<std::string> results = ListTree(dir / "dst");
        const int done = static_cast<int>(results.size());
        EXPECT_GE(done, 1);
        // Only the files started beside the first ran.
        EXPECT_LE(done, static_cast<int>(jobs) + 1) << "files started after the stop";
        EXPECT_GE(header_gate::Held(), 1) << "no file waited for its turn";
        for (const auto& [path, reason] : host.failures)
            ADD_FAILURE() << "reported as failed: " << path << ": '" << reason << "'";
        ASSERT_FALSE(host.messages.empty());
        EXPECT_EQ(host.messages.back(), "40개의 파일중 " + std::to_string(done) + "개 처리함");
        for (const int position : host.positions)
            EXPECT_LE(position, done);
        const std::vector<Json> records = ReadReport(dir / "report.jsonl");
        EXPECT_EQ(records.size(), results.size());
        for (const Json& record : records) {
            EXPECT_NE(record["outcome"], "failed") << record.dump();
            EXPECT_TRUE(FileExists(dir / "dst/" + record["path"].get<std::string>()))
                << record.dump();
        }
    }
}

// --- the memory budget holds files back

// Under a limit just above one file's needs, many jobs must take the large
// files one at a time: never are two pictures' pixels alive at once.
TEST(MemoryBudget, ALimitForOneFileRunsLargeFilesOneAtATime) {
    constexpr int kWidth = 1600, kHeight = 1200, kFiles = 8;
    constexpr size_t kPicture = size_t{kWidth} * kHeight * 3;
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    for (int i = 0; i < kFiles; ++i)
        WritePhoto(dir / "src/" + FileName(i), kWidth, kHeight, static_cast<unsigned>(i + 1), 75);

    // The limit: half as much again as the largest file's estimate, so one
    // fits and no two do.
    uint64_t smallest = UINT64_MAX, largest = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = dir / "src/" + FileName(i);
        korvane::CJpegDecoder decoder{korvane::DecodeOptions{}};
        std::string reason;
        ASSERT_TRUE(decoder.Open(path, reason)) << reason;
        const uint64_t estimate =
            korvane::EstimateJobBytes(decoder.Header(), kWidth, kHeight, ReadBytes(path).size());
        smallest = std::min(smallest, estimate);
        largest = std::max(largest, estimate);
    }
    const uint64_t limit = largest + largest / 2;
    ASSERT_LT(limit, 2 * smallest);

    RecordingHost host;
    host.m_strSourceFolder = dir / "src";
    host.m_strResultFolder = dir / "dst";
    host.m_nJobs = kFiles;
    host.m_nMemoryLimit = limit;
    ResetPixelPeak();
    ASSERT_TRUE(host.RunBatch());

    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages.back(), "8개의 파일 전부 처리 완료!");
    EXPECT_EQ(host.failures.size(), 0u);
    const size_t peak = korvane::PixelBytes::peak.load();
    std::printf("most pixel bytes alive at once: %zu (a picture: %zu)\n", peak, kPicture);
    EXPECT_GE(peak, kPicture);
    EXPECT_LT(peak, 2 * kPicture) << "two pictures were in memory at once";
}

}  // namespace
