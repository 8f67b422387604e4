// What a scheduler acts on: the exit status and the report's "transient"
// flag for real faults (a file nobody may read, a result disk that fills up,
// the file size limit), and a rerun with --skip-existing after the fault is
// cleared that finishes the work, losing nothing and writing nothing twice.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TreeImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::vector<Json> ReadRecords(const std::string& path) {
    std::vector<Json> records;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        records.push_back(Json::parse(line));
    return records;
}

// Pictures of two sizes in two folders: the large ones' results are what a
// small disk or a file size limit refuses.
int MakeSources(const std::string& src) {
    MakeDir(src);
    MakeDir(src + "/sub");
    int count = 0;
    for (int i = 0; i < 24; ++i, ++count) {
        const int width = i % 2 == 0 ? 1400 : 96;
        WritePhoto(src + (i % 3 == 0 ? "/sub/p" : "/p") + std::to_string(i) + ".jpg", width,
                   width * 3 / 4, static_cast<unsigned>(i + 1));
    }
    return count;
}

void ChownTree(const std::string& root) {
    ASSERT_EQ(lchown(root.c_str(), 65534, 65534), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
}

struct Fault {
    const char* name;
    // Makes the fault; false with a skip when the machine cannot.
    std::function<bool(const TempDir& dir, std::string& why)> make;
    std::function<void(const TempDir& dir)> clear;
    bool asNobody;
    std::vector<std::string> limit;  // a prefix that runs the program under a limit
    int status;
    const char* reasonCode;
    bool transient;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string FaultName(const testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}

const Fault kFaults[] = {
    {"UnreadableSource",
     [](const TempDir& dir, std::string& why) {
         if (!CanRunAsNobody()) {
             why = "needs root and setpriv to run as nobody";
             return false;
         }
         ChownTree(dir / "src");
         ChownTree(dir / "dst");
         ChownTree(dir / "reports");
         chmod((dir / ".").c_str(), 0755);
         return chmod((dir / "src/p1.jpg").c_str(), 0) == 0;
     },
     [](const TempDir& dir) { chmod((dir / "src/p1.jpg").c_str(), 0644); },
     true,
     {},
     1,
     "cannot_open",
     false},
    {"ResultDiskFull",
     [](const TempDir& dir, std::string& why) {
         if (mount("none", (dir / "dst").c_str(), "tmpfs", 0, "size=1m") == 0) return true;
         why = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
         return false;
     },
     [](const TempDir& dir) {
         mount("none", (dir / "dst").c_str(), "tmpfs", MS_REMOUNT, "size=256m");
     },
     false,
     {},
     75,
     "disk_full",
     true},
    {"FileSizeLimit",
     [](const TempDir&, std::string& why) {
         why = "prlimit is missing";
         return access("/usr/bin/prlimit", X_OK) == 0;
     },
     [](const TempDir&) {},
     false,
     {"/usr/bin/prlimit", "--fsize=60000", "--"},
     1,
     "file_too_large",
     false},
};

class FaultThenRerun : public testing::TestWithParam<Fault> {};

TEST_P(FaultThenRerun, GivesTheStatusAndFlagAndTheRerunFinishes) {
    const Fault& fault = GetParam();
    TempDir dir;
    const int files = MakeSources(dir / "src");
    MakeDir(dir / "dst");
    MakeDir(dir / "reports");
    MakeDir(dir / "ref");
    ASSERT_EQ(RunProgram({KorvaneBatchPath(), "-r", dir / "src", dir / "ref"}).status, 0);
    std::string why;
    if (!fault.make(dir, why)) GTEST_SKIP() << why;
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir / "dst"};

    auto run = [&](const std::string& report, bool limited) {
        std::vector<std::string> args = {KorvaneBatchPath(), "-r",   "--skip-existing",
                                         "--report",         report, dir / "src",
                                         dir / "dst"};
        if (limited) args.insert(args.begin(), fault.limit.begin(), fault.limit.end());
        return fault.asNobody ? RunAsNobody(args) : RunProgram(args);
    };
    const ProgramResult first = run(dir / "reports/1.jsonl", true);
    EXPECT_EQ(first.status, fault.status) << first.out << first.err;
    const std::vector<Json> firstRecords = ReadRecords(dir / "reports/1.jsonl");
    ASSERT_EQ(firstRecords.size(), static_cast<size_t>(files));
    std::set<std::string> made, failed;
    for (const Json& record : firstRecords) {
        SCOPED_TRACE(record.dump());
        ASSERT_TRUE(record.contains("transient"));
        if (record["outcome"] == "failed") {
            EXPECT_EQ(record["reason_code"], fault.reasonCode);
            EXPECT_EQ(record["transient"], fault.transient);
            failed.insert(record["path"].get<std::string>());
        } else {
            EXPECT_EQ(record["transient"], false);
            made.insert(record["path"].get<std::string>());
        }
    }
    ASSERT_FALSE(failed.empty());

    fault.clear(dir);
    const ProgramResult rerun = run(dir / "reports/2.jsonl", false);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    // What the first run made is skipped; only what failed is made now.
    std::set<std::string> madeNow;
    for (const Json& record : ReadRecords(dir / "reports/2.jsonl")) {
        SCOPED_TRACE(record.dump());
        const std::string path = record["path"];
        if (made.count(path)) {
            EXPECT_EQ(record["outcome"], "skipped");
        } else {
            EXPECT_TRUE(record["outcome"] == "encoded" || record["outcome"] == "kept-source");
            madeNow.insert(path);
        }
    }
    EXPECT_EQ(madeNow, failed);
    const TreeImage expected = ImageOf(dir / "ref");
    const TreeImage actual = ImageOf(dir / "dst");
    EXPECT_TRUE(actual == expected) << Differences(expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultThenRerun, testing::ValuesIn(kFaults), FaultName);

// A damaged picture fails for good: never transient, whatever else fails.
TEST(ExitStatusTest, AFileThatFailsForGoodIsNeverTransient) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    WritePhoto(dir / "src/good.jpg", 96, 72);
    WriteText(dir / "src/broken.jpg", "not a picture");
    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "--report", dir / "r.jsonl", dir / "src", dir / "dst"});
    EXPECT_EQ(run.status, 1) << run.err;
    for (const Json& record : ReadRecords(dir / "r.jsonl"))
        EXPECT_EQ(record["transient"], false) << record.dump();
}

}  // namespace
