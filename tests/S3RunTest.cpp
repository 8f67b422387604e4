// korvane-batch over the test store of tests/fake-s3 on 127.0.0.1: SOURCE and
// RESULT in buckets, one in a bucket and one local, each giving the local
// run's bytes and records; skip-existing by one HEAD per object; a wrong
// secret refused; the credentials in no output; memory flat over 10,000
// objects; Debian's awscli on the other side of the store.
#include "tests/support/FakeS3.h"
#include "tests/support/HeldCall.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ReportRecords.h"
#include "tests/support/StoreTree.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a record says of a file's outcome, by its path: the fields that do
// not depend on time.
std::map<std::string, std::string> Outcomes(const std::vector<Json>& records) {
    std::map<std::string, std::string> outcomes;
    for (const Json& record : records) {
        Json kept = Json::object();
        for (const char* key : {"outcome", "bytes_in", "bytes_out", "width_in", "height_in",
                                "width_out", "height_out", "reason_code", "transient"})
            if (record.contains(key)) kept[key] = record[key];
        outcomes[record["path"].get<std::string>()] = kept.dump();
    }
    return outcomes;
}

// The real photographs when a folder of them is named and realPhotos (KORVANE_S3_PHOTOS, or
// the tree of KORVANE_PHOTO_TREE), else small generated ones in two folders.
// The tests that name files of the fixture take the generated ones always.
void MakeSources(const std::string& src, bool realPhotos = false) {
    MakeDir(src);
    const char* photos = std::getenv("KORVANE_S3_PHOTOS");
    if (!photos) photos = std::getenv("KORVANE_PHOTO_TREE");
    if (photos && realPhotos) {
        fs::copy(photos, src, fs::copy_options::recursive);
        return;
    }
    MakeDir(src + "/sub");
    MakeDir(src + "/사진 폴더");
    for (int i = 0; i < 12; ++i) {
        const int width = i % 2 == 0 ? 700 : 96;
        const std::string folder = i % 3 == 0 ? "/sub/" : i % 3 == 1 ? "/사진 폴더/" : "/";
        WritePhoto(src + folder + "p " + std::to_string(i) + ".jpg", width, width * 3 / 4,
                   static_cast<unsigned>(i + 1));
    }
    WriteText(src + "/notes.txt", "not a picture");
}

enum class Where { BucketToBucket, BucketToLocal, LocalToBucket, BucketListToBucket };

std::string WhereName(const testing::TestParamInfo<Where>& info) {
    switch (info.param) {
        case Where::BucketToBucket:
            return "BucketToBucket";
        case Where::BucketToLocal:
            return "BucketToLocal";
        case Where::LocalToBucket:
            return "LocalToBucket";
        case Where::BucketListToBucket:
            return "BucketListToBucket";
    }
    return "";
}

class S3Run : public testing::TestWithParam<Where> {};

// The bucket's tree (listed, or named by a --files-from list) gives the
// local tree's result bytes and records, and
// every request the program sent was signed as the store checks it.
TEST_P(S3Run, GivesTheLocalRunsBytesAndRecords) {
    const Where where = GetParam();
    FakeS3 store(FakeS3::Options{{"photos", "results"}, 3, "eu-test-1"});
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeSources(dir / "src", true);
    PutTree(store, dir / "src", "photos", "lib/");
    const ProgramResult local = RunProgram(
        {KorvaneBatchPath(), "-r", "--report", dir / "local.jsonl", dir / "src", dir / "ref"});
    ASSERT_EQ(local.status, 0) << local.err;

    const bool sourceInBucket = where != Where::LocalToBucket;
    const bool resultInBucket = where != Where::BucketToLocal;
    std::vector<std::string> args = {KorvaneBatchPath(), "-r", "--report", dir / "store.jsonl"};
    // A list of every name below SOURCE instead of the store's listing.
    if (where == Where::BucketListToBucket) {
        std::string list;
        for (const auto& [name, bytes] : FilesBelow(dir / "src"))
            list += name + "\n";
        WriteText(dir / "list", list);
        args.insert(args.end(), {"--files-from", dir / "list"});
    }
    args.push_back(sourceInBucket ? "s3://photos/lib" : dir / "src");
    args.push_back(resultInBucket ? "s3://results/out" : dir / "dst");
    const ProgramResult run = RunProgram(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const ObjectImage expected = FilesBelow(dir / "ref");
    const ObjectImage actual =
        resultInBucket ? ObjectsBelow(store, "results", "out/") : FilesBelow(dir / "dst");
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(actual == expected) << ObjectDifferences(expected, actual);
    EXPECT_EQ(Outcomes(ReadRecords(dir / "store.jsonl")),
              Outcomes(ReadRecords(dir / "local.jsonl")));
    // Nothing but the results was written into the result bucket.
    if (resultInBucket) {
        EXPECT_EQ(ObjectsBelow(store, "results", "").size(), expected.size());
    }
    for (const std::string& line : store.RequestLog())
        EXPECT_NE(Json::parse(line)["status"], 403) << line;
}

INSTANTIATE_TEST_SUITE_P(Places, S3Run,
                         testing::Values(Where::BucketToBucket, Where::BucketToLocal,
                                         Where::LocalToBucket, Where::BucketListToBucket),
                         WhereName);

// A rerun with --skip-existing sends one HEAD per result and writes nothing;
// other settings or a changed source make their results again.
TEST(S3RunTest, SkipExistingIsOneHeadPerObject) {
    FakeS3 store(FakeS3::Options{{"photos", "results"}, 1000, "eu-test-1"});
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeSources(dir / "src");
    PutTree(store, dir / "src", "photos", "lib/");
    const int files = static_cast<int>(FilesBelow(dir / "src").size()) - 1;  // notes.txt
    for (const bool sourceInBucket : {true, false}) {
        SCOPED_TRACE(sourceInBucket ? "bucket to bucket" : "local to bucket");
        const std::string source = sourceInBucket ? "s3://photos/lib" : dir / "src";
        const std::string result = sourceInBucket ? "s3://results/a" : "s3://results/b";
        auto run = [&](std::vector<std::string> extra) {
            std::vector<std::string> args = {KorvaneBatchPath(), "-r", "--skip-existing"};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(source);
            args.push_back(result);
            const std::map<std::string, int> before = RequestCounts(store);
            const ProgramResult ended = RunProgram(args);
            EXPECT_EQ(ended.status, 0) << ended.err;
            std::map<std::string, int> counts = RequestCounts(store);
            for (auto& [method, count] : counts)
                count -= before.count(method) ? before.at(method) : 0;
            return counts;
        };
        std::map<std::string, int> counts = run({});
        EXPECT_EQ(counts["PUT"], files);
        const ObjectImage first = ObjectsBelow(store, "results", result.substr(13) + "/");

        counts = run({});
        EXPECT_EQ(counts["PUT"], 0);
        EXPECT_EQ(counts["HEAD"], files);
        // Objects are not read again: only the listings' pages are GETs.
        if (!sourceInBucket) {
            EXPECT_EQ(counts["GET"], 1);  // the probe of RESULT
        }
        EXPECT_TRUE(ObjectsBelow(store, "results", result.substr(13) + "/") == first);

        counts = run({"-q", "70"});
        EXPECT_EQ(counts["PUT"], files);
        counts = run({"-q", "70"});
        EXPECT_EQ(counts["PUT"], 0);
    }
    // A source written again is a new version: its result alone is made again.
    WriteBytes(dir / "src/p 2.jpg", ReadBytes(dir / "src/p 2.jpg"));
    PutObject(store, "photos", "lib/p 2.jpg", ReadBytes(dir / "src/p 5.jpg"));
    for (const std::string& source : {std::string("s3://photos/lib"), dir / "src"}) {
        const std::string result = source == dir / "src" ? "s3://results/b" : "s3://results/a";
        const std::map<std::string, int> before = RequestCounts(store);
        const ProgramResult ended =
            RunProgram({KorvaneBatchPath(), "-r", "--skip-existing", "-q", "70", source, result});
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(RequestCounts(store)["PUT"] - before.at("PUT"), 1) << source;
    }
}

// The wall clock's second as the store reads it. std::time may read the
// kernel's coarse clock, which lags the precise one by up to a tick, so just
// after a second begins it can still say the second before the store's.
time_t PreciseSecondsNow() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// A local result of an object carries the object's Last-Modified as its
// modification time, as a local result carries its source's; a rerun with
// --skip-existing then reads no object and writes nothing, and an object
// written again is made again. With a listing, and with a list (one HEAD
// per object instead of the listing's times).
TEST(S3RunTest, ALocalResultCarriesTheObjectsTimeAndIsSkippedByIt) {
    for (const bool fromList : {false, true}) {
        SCOPED_TRACE(fromList ? "a list" : "the listing");
        FakeS3 store;
        const StoreEnvironment environment(store);
        TempDir dir;
        MakeSources(dir / "src");
        ASSERT_EQ(RunProgram({KorvaneBatchPath(), "-r", dir / "src", dir / "ref"}).status, 0);
        const time_t putFrom = PreciseSecondsNow();
        PutTree(store, dir / "src", "photos", "lib/");
        const time_t putUntil = PreciseSecondsNow();
        std::string list;
        for (const auto& [name, bytes] : FilesBelow(dir / "src"))
            list += name + "\n";
        WriteText(dir / "list", list);
        auto run = [&](const std::string& report) {
            std::vector<std::string> args = {KorvaneBatchPath(), "-r", "--skip-existing",
                                             "--report", report};
            if (fromList) args.insert(args.end(), {"--files-from", dir / "list"});
            args.insert(args.end(), {"s3://photos/lib", dir / "dst"});
            const ProgramResult ended = RunProgram(args);
            EXPECT_EQ(ended.status, 0) << ended.out << ended.err;
            std::map<std::string, std::string> outcomes;
            for (const Json& record : ReadRecords(report))
                outcomes[record["path"]] = record["outcome"];
            return outcomes;
        };
        // Each result's time and change time (which any write moves on).
        auto stamps = [&] {
            std::map<std::string, std::pair<time_t, struct timespec>> made;
            for (const auto& [name, bytes] : FilesBelow(dir / "dst")) {
                struct stat st {};
                EXPECT_EQ(stat((dir / "dst/" + name).c_str(), &st), 0);
                made[name] = {st.st_mtime, st.st_ctim};
            }
            return made;
        };

        run(dir / "1.jsonl");
        const ObjectImage expected = FilesBelow(dir / "ref");
        ObjectImage actual = FilesBelow(dir / "dst");
        ASSERT_TRUE(actual == expected) << ObjectDifferences(expected, actual);
        const std::map<std::string, int64_t> times = ObjectTimes(store, "photos", "lib/");
        const auto first = stamps();
        for (const auto& [name, stamp] : first) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(times.count(name));
            EXPECT_EQ(stamp.first, times.at(name));
            EXPECT_GE(stamp.first, putFrom);
            EXPECT_LE(stamp.first, putUntil);
        }

        const int getsBefore = ObjectGets(store);
        for (const auto& [path, outcome] : run(dir / "2.jsonl"))
            EXPECT_EQ(outcome, "skipped") << path;
        EXPECT_EQ(ObjectGets(store), getsBefore);
        const auto second = stamps();
        for (const auto& [name, stamp] : first) {
            SCOPED_TRACE(name);
            EXPECT_EQ(second.at(name).second.tv_sec, stamp.second.tv_sec);
            EXPECT_EQ(second.at(name).second.tv_nsec, stamp.second.tv_nsec);
        }

        // Written again in a later second than every first write: the
        // outcome does not hang on the clock, only the wait does.
        while (PreciseSecondsNow() <= putUntil)
            usleep(50000);
        PutObject(store, "photos", "lib/p 2.jpg", ReadBytes(dir / "src/p 5.jpg"));
        const int getsBeforeChange = ObjectGets(store);
        for (const auto& [path, outcome] : run(dir / "3.jsonl"))
            EXPECT_EQ(outcome, path == "p 2.jpg" ? "encoded" : "skipped") << path;
        EXPECT_EQ(ObjectGets(store), getsBeforeChange + 1);
        actual = FilesBelow(dir / "dst");
        EXPECT_EQ(actual.at("p 2.jpg"), expected.at("p 5.jpg"));
        EXPECT_GT(stamps().at("p 2.jpg").first, putUntil);
        EXPECT_EQ(stamps().at("p 2.jpg").first, ObjectTimes(store, "photos", "lib/").at("p 2.jpg"));
    }
}

// While the files in flight are held at their decode, the next objects are
// fetched ahead of them (as many as -j); a stop then drops what was fetched
// ahead, unsent, and a rerun with --skip-existing does the rest, each result
// sent once, the bytes the local run's.
TEST(S3RunTest, TheNextObjectsAreFetchedAheadAndAStopDropsThem) {
    FakeS3 store(FakeS3::Options{{"photos", "results"}, 1000, "eu-test-1"});
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeDir(dir / "src");
    const int files = 12;
    for (int i = 0; i < files; ++i)
        WritePhoto(dir / ("src/p" + std::to_string(i) + ".jpg"), 328, 248,
                   static_cast<unsigned>(i + 1));
    ASSERT_EQ(RunProgram({KorvaneBatchPath(), dir / "src", dir / "ref"}).status, 0);
    PutTree(store, dir / "src", "photos", "lib/");
    const int getsBefore = ObjectGets(store);
    const int putsBefore = RequestCounts(store)["PUT"];

    TempDir hold;
    BackgroundProgram run({"/usr/bin/env", std::string("LD_PRELOAD=") + KORVANE_HOLD_SHIM,
                           "KORVANE_HOLD_PICTURE=328x248", "KORVANE_HOLD_DIR=" + hold.path(),
                           "ASAN_OPTIONS=verify_asan_link_order=0", KorvaneBatchPath(), "-j", "2",
                           "--skip-existing", "s3://photos/lib", "s3://results/out"});
    ASSERT_TRUE(WaitForHold(hold.path(), 2));
    // The two in flight and the two after them; the bound counts polls and
    // ends only a run that never fetches ahead.
    bool fetchedAhead = false;
    for (int poll = 0; poll < 60000 && !fetchedAhead; ++poll) {
        fetchedAhead = ObjectGets(store) - getsBefore >= 4;
        if (!fetchedAhead) usleep(5000);
    }
    EXPECT_TRUE(fetchedAhead) << ObjectGets(store) - getsBefore << " objects fetched";
    run.Signal(SIGINT);
    ASSERT_TRUE(run.WaitUntilDelivered(SIGINT));
    WriteText(hold / "release-all", "");
    const ProgramResult stopped = run.Wait();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_EQ(ObjectGets(store) - getsBefore, 4);
    EXPECT_LE(RequestCounts(store)["PUT"] - putsBefore, 2);

    const ProgramResult rerun = RunProgram(
        {KorvaneBatchPath(), "-j", "2", "--skip-existing", "s3://photos/lib", "s3://results/out"});
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(RequestCounts(store)["PUT"] - putsBefore, files);
    const ObjectImage expected = FilesBelow(dir / "ref");
    const ObjectImage actual = ObjectsBelow(store, "results", "out/");
    EXPECT_TRUE(actual == expected) << ObjectDifferences(expected, actual);
}

// The store recomputes every signature with botocore: a wrong secret is
// refused before any file is read, with the store's reason, and nothing is
// written.
TEST(S3RunTest, AWrongSecretIsRefused) {
    FakeS3 store;
    TempDir dir;
    MakeSources(dir / "src");
    const StoreEnvironment environment(store, "wrong" + store.SecretKey());
    const ProgramResult run =
        RunProgram({KorvaneBatchPath(), "-r", dir / "src", "s3://photos/out"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("s3://photos/out/"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("signature"), std::string::npos) << run.err;
    const std::map<std::string, int> counts = RequestCounts(store);
    EXPECT_EQ(counts.count("PUT"), 0u);
    for (const std::string& line : store.RequestLog())
        EXPECT_EQ(Json::parse(line)["status"], 403) << line;
}

// What cannot be a store's tree is refused before any request.
TEST(S3RunTest, BadStoresAreRefusedBeforeAnyRequest) {
    FakeS3 store;
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeSources(dir / "src");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--s3-endpoint", "http://192.0.2.1:9000", dir / "src", "s3://photos/out"}, "loopback"},
        {{dir / "src", "s3://Not_A_Bucket/out"}, "RESULT"},
        {{"s3://photos/lib", "s3://photos/lib/out"}, "s3://"},
        {{"--in-place", "s3://photos/a", "s3://photos/b"}, "--in-place"},
        {{"--no-overwrite", dir / "src", "s3://photos/out"}, "--no-overwrite"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {KorvaneBatchPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramResult run = RunProgram(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_TRUE(store.RequestLog().empty());
    unsetenv("AWS_SECRET_ACCESS_KEY");
    const ProgramResult run = RunProgram({KorvaneBatchPath(), dir / "src", "s3://photos/out"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("AWS_SECRET_ACCESS_KEY"), std::string::npos) << run.err;
}

// A listing's keys that name no file below the tree are left alone with
// their reason; nothing lands outside RESULT.
TEST(S3RunTest, KeysThatNameNoFileAreLeftAlone) {
    FakeS3 store;
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeDir(dir / "one");
    WritePhoto(dir / "one/good.jpg", 120, 90);
    const Bytes photo = ReadBytes(dir / "one/good.jpg");
    PutObject(store, "photos", "lib/good.jpg", photo);
    PutObject(store, "photos", "lib/../escape.jpg", photo);
    PutObject(store, "photos", "lib/a//double.jpg", photo);
    const ProgramResult run = RunProgram({KorvaneBatchPath(), "-r", "--report", dir / "r.jsonl",
                                          "s3://photos/lib", dir / "out/dst"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("escape.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("double.jpg"), std::string::npos) << run.err;
    EXPECT_EQ(ListTree(dir / "out"), (std::vector<std::string>{"dst/", "dst/good.jpg"}));
}

// The access key and the secret never show: not on standard output or
// error (with failures and retries to report), in the report, the progress
// lines or the running program's command line.
TEST(S3RunTest, TheCredentialsShowInNoOutput) {
    FakeS3 store;
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeSources(dir / "src");
    PutTree(store, dir / "src", "photos", "lib/");
    store.SetFaults(R"([{"method": "GET", "key": "lib/sub/*", "fault": "signature", "times": 1},
                        {"method": "PUT", "key": "*", "fault": "slowdown", "times": 2},
                        {"method": "GET", "key": "lib/p 2.jpg", "fault": "reset", "times": 100}])");
    BackgroundProgram program({KorvaneBatchPath(), "-r", "--progress-log", "1", "--report",
                               dir / "r.jsonl", "s3://photos/lib", "s3://photos/out"});
    // Its command line once it is the program itself (after the exec).
    std::string cmdline;
    const std::string proc = "/proc/" + std::to_string(program.Pid());
    for (;;) {
        std::error_code error;
        const fs::path exe = fs::read_symlink(proc + "/exe", error);
        if (error) break;  // it has ended
        if (fs::equivalent(exe, KorvaneBatchPath(), error)) {
            std::ifstream in(proc + "/cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), {});
            break;
        }
    }
    const ProgramResult run = program.Wait();
    EXPECT_EQ(run.status, 1) << run.err;  // a refusal among transient failures
    EXPECT_NE(run.err.find("p 2.jpg"), std::string::npos) << run.err;
    const std::string report = ReadText(dir / "r.jsonl");
    EXPECT_NE(report.find("storage_refused"), std::string::npos);
    std::string log;
    for (const std::string& line : store.RequestLog())
        log += line + "\n";
    for (const std::string& secret : {store.AccessKey(), store.SecretKey()}) {
        EXPECT_EQ(run.out.find(secret), std::string::npos);
        EXPECT_EQ(run.err.find(secret), std::string::npos);
        EXPECT_EQ(report.find(secret), std::string::npos);
        EXPECT_EQ(cmdline.find(secret), std::string::npos);
        EXPECT_EQ(log.find(secret), std::string::npos);
    }
}

// 10,000 small objects in 100 folders take no more memory than 1,000: the
// listing holds a page, the run its bounded look-ahead.
TEST(S3RunTest, TenThousandObjectsInFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory in quarantine and maps shadow
    // for every address touched: its peak says nothing about the program's.
    GTEST_SKIP() << "memory is measured in the release build";
#endif
    FakeS3 store(FakeS3::Options{{"photos", "results"}, 1000, "eu-test-1"});
    const StoreEnvironment environment(store);
    TempDir dir;
    WritePhoto(dir / "small.jpg", 16, 12);
    const Bytes photo = ReadBytes(dir / "small.jpg");
    auto tree = [&](const std::string& name, int folders) {
        for (int folder = 0; folder < folders; ++folder) {
            const std::string path = dir / (name + "/" + std::to_string(folder));
            fs::create_directories(path);
            for (int i = 0; i < 100; ++i)
                WriteBytes(path + "/" + std::to_string(i) + ".jpg", photo);
        }
        PutTree(store, dir / name, "photos", name + "/");
    };
    tree("few", 10);
    tree("many", 100);
    auto peak = [&](const std::string& prefix, const std::string& result) {
        int status = -1;
        // One malloc arena: each thread's own would keep its high-water
        // mark, and more threads take a turn in a longer run.
        const long kib = PeakResidentKiB({"/usr/bin/env", "MALLOC_ARENA_MAX=1", KorvaneBatchPath(),
                                          "-r", "-j", "4", prefix, result},
                                         status);
        EXPECT_EQ(status, 0) << prefix;
        return kib;
    };
    const long few = peak("s3://photos/few", "s3://results/few");
    const long many = peak("s3://photos/many", "s3://results/many");
    EXPECT_EQ(CountObjects(store, "results", "many/"), 10000u);
    RecordProperty("peak_kib_1000", std::to_string(few));
    RecordProperty("peak_kib_10000", std::to_string(many));
    EXPECT_GT(few, 0);
    // Flat: within 4 MiB, where 400 bytes held per object would be 3.5 MiB more.
    EXPECT_LT(many, few + 4096) << "1,000: " << few << " KiB, 10,000: " << many;
}

// Debian's AWS command line on the other side of the store: it uploads the
// tree, we recompress bucket to bucket, it downloads what we wrote, which is
// what the local run made.
TEST(S3RunTest, TheAwsCommandLineSeesTheLocalRunsResults) {
    if (!FileExists("/usr/bin/aws")) GTEST_SKIP() << "awscli is not installed";
    FakeS3 store;
    const StoreEnvironment environment(store);
    TempDir dir;
    MakeSources(dir / "src", true);
    ASSERT_EQ(RunProgram({KorvaneBatchPath(), "-r", dir / "src", dir / "ref"}).status, 0);
    WriteText(dir / "config", "[default]\ns3 =\n  multipart_threshold = 1GB\n");
    auto aws = [&](const std::string& from, const std::string& to) {
        return RunProgram({"/usr/bin/env", "HOME=" + dir.path(),
                           "AWS_CONFIG_FILE=" + (dir / "config"),
                           "AWS_DEFAULT_REGION=" + store.Region(), "/usr/bin/aws", "--endpoint-url",
                           store.Endpoint(), "s3", "sync", "--quiet", from, to});
    };
    ProgramResult run = aws(dir / "src", "s3://photos/lib");
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunProgram({KorvaneBatchPath(), "-r", "s3://photos/lib", "s3://photos/out"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = aws("s3://photos/out", dir / "got");
    ASSERT_EQ(run.status, 0) << run.err;
    const ObjectImage expected = FilesBelow(dir / "ref");
    const ObjectImage actual = FilesBelow(dir / "got");
    EXPECT_TRUE(actual == expected) << ObjectDifferences(expected, actual);
}

}  // namespace
