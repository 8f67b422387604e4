// What a scheduler acts on: the exit status and the report's "transient"
// flag for real faults (a file nobody may read, a result disk that fills up,
// the file size limit, and the test store's faults: throttling, a reset mid
// body, a truncated GET, a failing PUT, a wrong signature, a connection
// refused outright), and a rerun with --skip-existing after
// the fault is cleared that finishes the work, losing nothing and writing nothing twice.
#include "tests/support/FakeS3.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReportRecords.h"
#include "tests/support/StoreTree.h"
#include "tests/support/TreeImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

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
    // With the test store: its fault table, RESULT a bucket, and SOURCE too
    // when sourceInStore. Cleared by emptying the table.
    const char* storeFaults;
    bool sourceInStore;
    // The first run's endpoint is a port where nothing listens: no file can
    // be listed or sent, and the report's one record is the tree's.
    bool storeDown = false;
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

std::string FaultName(const testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}

// A fault of the test store that lasts until the table is emptied.
Fault StoreFault(const char* name, const char* table, bool sourceInStore, int status,
                 const char* reasonCode, bool transient) {
    return {name,
            [](const TempDir&, std::string&) { return true; },
            [](const TempDir&) {},
            false,
            {},
            status,
            reasonCode,
            transient,
            table,
            sourceInStore};
}

// A store that refuses the connection outright, for SOURCE (and RESULT) or
// for RESULT alone; cleared by the rerun's endpoint being the live store.
Fault StoreDown(const char* name, bool sourceInStore) {
    Fault fault = StoreFault(name, "[]", sourceInStore, 75, "storage_unavailable", true);
    fault.storeDown = true;
    return fault;
}

// A TCP port of 127.0.0.1 held bound without listening, where every
// connection is refused, for as long as the object lives.
class RefusingPort {
public:
    RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd;
    int m_port = 0;
};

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
     false,
     nullptr,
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
     true,
     nullptr,
     false},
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
     false,
     nullptr,
     false},
    StoreFault("S3SlowDown", R"([{"method": "GET", "key": "src/p2.jpg", "fault": "slowdown"}])",
               true, 75, "storage_unavailable", true),
    StoreFault("S3ResetMidBody", R"([{"method": "GET", "key": "src/p4.jpg", "fault": "reset"}])",
               true, 75, "storage_unavailable", true),
    StoreFault("S3TruncatedGet", R"([{"method": "GET", "key": "src/p8.jpg", "fault": "truncate"}])",
               true, 75, "storage_unavailable", true),
    StoreFault("S3ErrorOnPut", R"([{"method": "PUT", "key": "dst/p2.jpg", "fault": "error500"}])",
               false, 75, "storage_unavailable", true),
    StoreFault("S3WrongSignature",
               R"([{"method": "GET", "key": "src/p2.jpg", "fault": "signature"}])", true, 1,
               "storage_refused", false),
    StoreDown("S3RefusesTheConnection", true),
    StoreDown("S3RefusesTheConnectionToResult", false),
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
    std::string source = dir / "src";
    std::string result = dir / "dst";
    std::optional<FakeS3> store;
    std::optional<StoreEnvironment> environment;
    if (fault.storeFaults) {
        store.emplace(FakeS3::Options{{"photos"}, 5, "eu-test-1"});
        environment.emplace(*store);
        if (fault.sourceInStore) {
            PutTree(*store, dir / "src", "photos", "src/");
            source = "s3://photos/src";
        }
        result = "s3://photos/dst";
        // Served for ever, until the table is emptied.
        Json table = Json::parse(fault.storeFaults);
        for (Json& row : table)
            row["times"] = 1000000;
        store->SetFaults(table.dump());
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dir / "dst"};

    std::optional<RefusingPort> refusing;
    std::vector<std::string> limit = fault.limit;
    if (fault.storeDown) {
        refusing.emplace();
        limit = {"/usr/bin/env", "AWS_ENDPOINT_URL=" + refusing->Endpoint()};
    }
    auto run = [&](const std::string& report, bool limited) {
        std::vector<std::string> args = {
            KorvaneBatchPath(), "-r", "--skip-existing", "--report", report, source, result};
        if (limited) args.insert(args.begin(), limit.begin(), limit.end());
        return fault.asNobody ? RunAsNobody(args) : RunProgram(args);
    };
    const size_t requestsBefore = store ? store->RequestLog().size() : 0;
    const ProgramResult first = run(dir / "reports/1.jsonl", true);
    EXPECT_EQ(first.status, fault.status) << first.out << first.err;
    const std::vector<Json> firstRecords = ReadRecords(dir / "reports/1.jsonl");
    std::set<std::string> made, failed;
    if (fault.storeDown) {
        // Nothing could be listed or sent: one record, for the tree that
        // did not answer, and every file is still to do.
        const std::string tree = fault.sourceInStore ? source : result;
        ASSERT_EQ(firstRecords.size(), 1u) << first.err;
        const Json& record = firstRecords[0];
        EXPECT_EQ(record["path"], tree);
        EXPECT_EQ(record["outcome"], "failed");
        EXPECT_EQ(record["reason_code"], fault.reasonCode);
        EXPECT_EQ(record["transient"], true);
        for (const std::string& text : {record["reason"].get<std::string>(), first.err}) {
            EXPECT_NE(text.find(tree), std::string::npos) << text;
            EXPECT_NE(text.find("refused"), std::string::npos) << text;
        }
        EXPECT_EQ(store->RequestLog().size(), requestsBefore);  // none reached the live store
        refusing.reset();
        for (const auto& [name, bytes] : FilesBelow(dir / "ref"))
            failed.insert(name);
    } else {
        ASSERT_EQ(firstRecords.size(), static_cast<size_t>(files));
    }
    for (const Json& record : fault.storeDown ? std::vector<Json>() : firstRecords) {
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
    if (store) store->SetFaults("[]");
    const int putsBefore = store ? RequestCounts(*store)["PUT"] : 0;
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
    if (store) {
        // Each result sent once more, and the bucket holds the clean run's bytes.
        EXPECT_EQ(RequestCounts(*store)["PUT"] - putsBefore, static_cast<int>(failed.size()));
        const ObjectImage expected = FilesBelow(dir / "ref");
        const ObjectImage actual = ObjectsBelow(*store, "photos", "dst/");
        EXPECT_TRUE(actual == expected) << ObjectDifferences(expected, actual);
        return;
    }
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
