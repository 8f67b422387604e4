// The report as the walk writes it: one record per file once its outcome is
// final, so a file retried after a failure is named once, with what the
// retry made of it.
#include "cluster/FileReport.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::vector<nlohmann::json>> RecordsByPath(const std::string& path) {
    std::map<std::string, std::vector<nlohmann::json>> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        records[record["path"]].push_back(record);
    }
    return records;
}

TEST(RunReportTest, ARetriedFileHasOneRecordWithItsFinalOutcome) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "src/sub");
    MakeDir(dir / "dst");
    WritePhoto(dir / "src/a.jpg", 64, 48, 1, 98);
    // A link to a picture still to come: a failure that another try may not
    // meet (a file that is no JPEG would fail for good and not be retried).
    fs::create_symlink(dir / "late-target.jpg", dir / "src/late.jpg");
    WriteText(dir / "src/never.jpg", "never a picture");
    WritePhoto(dir / "src/sub/b.jpg", 64, 48, 2, 98);

    RecordingHost host;
    host.m_strSourceFolder = dir / "src";
    host.m_strResultFolder = dir / "dst";
    host.m_bSubfolders = true;
    CFileReport report;
    std::string error;
    ASSERT_TRUE(report.Open(dir / "report.jsonl", error)) << error;
    host.SetFileReport(&report);
    // Once the processing pass has reported its four files, late.jpg becomes
    // a picture: only the retry pass makes its result.
    int calls = 0;
    host.onProgress = [&](int) {
        if (++calls == 5) WritePhoto(dir / "late-target.jpg", 80, 60, 3, 98);
    };
    host.RunBatch();
    EXPECT_EQ(host.messages, std::vector<std::string>{"4개의 파일중 2개 처리함"});

    const auto records = RecordsByPath(dir / "report.jsonl");
    ASSERT_EQ(records.size(), 4u);
    for (const auto& [path, list] : records)
        EXPECT_EQ(list.size(), 1u) << path;
    EXPECT_EQ(records.at("a.jpg")[0]["outcome"], "encoded");
    EXPECT_EQ(records.at("sub/b.jpg")[0]["outcome"], "encoded");
    EXPECT_EQ(records.at("late.jpg")[0]["outcome"], "encoded");
    EXPECT_EQ(records.at("late.jpg")[0]["width_out"], 80);
    EXPECT_EQ(records.at("never.jpg")[0]["outcome"], "failed");
    for (const auto& [path, reason] : host.failures)
        if (path == dir / "src/never.jpg") {
            EXPECT_EQ(records.at("never.jpg")[0]["reason"], reason);
        }
}

// Each failure carries a stable code beside its translated reason, and the
// retry pass reads the kind: a file that failed for a reason of its own is
// tried once, one whose result folder was missing is tried again.
TEST(RunReportTest, AFailureCarriesTheCodeOfItsKind) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "src/sub");
    MakeDir(dir / "dst");
    WriteText(dir / "src/text.jpg", "not a picture");
    WriteText(dir / "src/empty.jpg", "");
    Bytes cut = MakeJpeg(JpegRecipe{});
    cut.resize(cut.size() / 2);
    WriteBytes(dir / "src/cut.jpg", cut);
    ASSERT_EQ(mkfifo((dir / "src/fifo.jpg").c_str(), 0644), 0);
    WritePhoto(dir / "src/sub/good.jpg", 64, 48, 1, 98);
    WriteText(dir / "dst/sub", "a file where the result folder belongs");

    RecordingHost host;
    host.m_strSourceFolder = dir / "src";
    host.m_strResultFolder = dir / "dst";
    host.m_bSubfolders = true;
    CFileReport report;
    std::string error;
    ASSERT_TRUE(report.Open(dir / "report.jsonl", error)) << error;
    host.SetFileReport(&report);
    host.RunBatch();

    const auto records = RecordsByPath(dir / "report.jsonl");
    const std::pair<const char*, const char*> expected[] = {
        {"text.jpg", "not_jpeg"},
        {"empty.jpg", "damaged"},
        {"cut.jpg", "damaged"},
        {"fifo.jpg", "not_regular_file"},
        {"sub/good.jpg", "folder_problem"},
    };
    ASSERT_EQ(records.size(), std::size(expected));
    for (const auto& [path, code] : expected) {
        SCOPED_TRACE(path);
        ASSERT_EQ(records.count(path), 1u);
        const nlohmann::json& record = records.at(path)[0];
        EXPECT_EQ(record["outcome"], "failed");
        EXPECT_EQ(record["reason_code"], code);
        EXPECT_FALSE(record["reason"].get<std::string>().empty());
    }
    EXPECT_EQ(host.failures.size(), 5u);
    // One job per try: the four that failed for good are tried once, the one
    // whose result folder is unusable once more.
    EXPECT_EQ(host.rotationQueries, 6);
}

}  // namespace
