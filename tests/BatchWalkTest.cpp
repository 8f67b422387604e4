#include "fileio/Paths.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

// A picture whose re-encoding at quality 80 is smaller than itself.
void Photo(const std::string& path, unsigned seed = 1) {
    WritePhoto(path, 48, 32, seed, 98);
}

// Every file below root with its bytes, for "nothing changed" checks.
std::map<std::string, Bytes> Snapshot(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path().string());
    return files;
}

class BatchWalkTest : public testing::Test {
protected:
    TempDir dir;
    RecordingHost host;
    std::string src = dir / "src";
    std::string dst = dir / "dst";

    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
        host.m_strSourceFolder = src;
        host.m_strResultFolder = dst;
    }
    void Run() {
        host.RunBatch();
        EXPECT_EQ(host.m_jobState.load(), Idle);
        EXPECT_EQ(host.idleCalls, std::vector<bool>{true});
    }
    std::string Message() const { return host.messages.empty() ? "" : host.messages.back(); }
    // A source that cannot be opened yet (a link to a file still to come):
    // a failure that another try may not meet. Arrive makes the file.
    std::string LaterTarget(const std::string& path) const {
        return dir / ("later-" + fs::path(path).filename().string());
    }
    void NotThereYet(const std::string& path) const { fs::create_symlink(LaterTarget(path), path); }
    void Arrive(const std::string& path, int seed = 0) const { Photo(LaterTarget(path), seed); }
};

TEST_F(BatchWalkTest, SubfoldersOffTakesOnlyTheTopFolder) {
    Photo(src + "/A.JPG");
    Photo(src + "/b.Jpeg");
    Photo(src + "/c.jpg");
    WriteText(src + "/d.jpe", "x");
    WriteText(src + "/e.jpg.bak", "x");
    MakeDir(src + "/f.jpg");
    Photo(src + "/f.jpg/inner.jpg");
    MakeDir(src + "/sub");
    Photo(src + "/sub/deep.jpg");

    Run();
    EXPECT_EQ(host.ranges, std::vector<int>{3});
    EXPECT_EQ(Message(), "3개의 파일 전부 처리 완료!");
    EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"A.JPG", "b.Jpeg", "c.jpg"}));
}

TEST_F(BatchWalkTest, SubfoldersOnMirrorsTheTreeWithEmptyFoldersAndTimes) {
    Photo(src + "/top.jpg", 1);
    MakeDir(src + "/a/b");
    MakeDir(src + "/empty");
    MakeDir(src + "/f.jpg");
    Photo(src + "/a/one.jpg", 2);
    Photo(src + "/a/b/two.jpeg", 3);
    Photo(src + "/f.jpg/three.JPG", 4);
    WriteText(src + "/a/readme.txt", "not a picture");
    const timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src + "/a/b/two.jpeg").c_str(), times, 0), 0);
    const auto before = Snapshot(src);

    host.m_bSubfolders = true;
    Run();
    EXPECT_EQ(host.ranges, std::vector<int>{4});
    EXPECT_EQ(host.positions.back(), 4);
    EXPECT_EQ(Message(), "4개의 파일 전부 처리 완료!");
    EXPECT_EQ(ListTree(dst),
              (std::vector<std::string>{"a/", "a/b/", "a/b/two.jpeg", "a/one.jpg", "empty/",
                                        "f.jpg/", "f.jpg/three.JPG", "top.jpg"}));
    struct stat st;
    ASSERT_EQ(stat((dst + "/a/b/two.jpeg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    for (const auto& name : {"top.jpg", "a/one.jpg", "a/b/two.jpeg", "f.jpg/three.JPG"}) {
        SCOPED_TRACE(name);
        const DecodedJpeg result = DecodeJpeg(ReadBytes(dst + "/" + name));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.width, 48);
    }
    EXPECT_EQ(Snapshot(src), before);
}

TEST_F(BatchWalkTest, SummaryTexts) {
    struct Case {
        const char* name;
        int photos;
        int texts;
        const char* message;
    } cases[] = {
        {"none", 0, 0, "jpeg 파일 없음!"},
        {"all", 2, 0, "2개의 파일 전부 처리 완료!"},
        {"nothing", 0, 3, "3개의 파일중 하나도 처리 못함!"},
        {"some", 1, 2, "3개의 파일중 1개 처리함"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        MakeDir(caseDir / "src");
        MakeDir(caseDir / "dst");
        for (int i = 0; i < c.photos; ++i)
            Photo(caseDir / ("src/p" + std::to_string(i) + ".jpg"));
        for (int i = 0; i < c.texts; ++i)
            WriteText(caseDir / ("src/t" + std::to_string(i) + ".jpg"), "text");
        RecordingHost caseHost;
        caseHost.m_strSourceFolder = caseDir / "src";
        caseHost.m_strResultFolder = caseDir / "dst";
        caseHost.RunBatch();
        EXPECT_EQ(caseHost.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(caseHost.positions.back(), c.photos);
    }
}

TEST_F(BatchWalkTest, EmptyOrBlankFolderFieldsEndAtOnceWithoutMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/tmp"}, {"/tmp", ""}, {"   ", "/tmp"}, {"/tmp", " \t\r\n"}};
    for (const auto& [source, result] : cases) {
        SCOPED_TRACE(std::string("[") + source + "][" + result + "]");
        RecordingHost caseHost;
        caseHost.m_strSourceFolder = source;
        caseHost.m_strResultFolder = result;
        caseHost.RunBatch();
        EXPECT_TRUE(caseHost.messages.empty());
        EXPECT_TRUE(caseHost.ranges.empty());
        EXPECT_EQ(caseHost.idleCalls, std::vector<bool>{true});
        EXPECT_EQ(caseHost.m_jobState.load(), Idle);
    }
}

TEST_F(BatchWalkTest, TrailingSlashesAndSpacesDoNotChangeTheWalk) {
    Photo(src + "/p.jpg");
    MakeDir(src + "/s");
    Photo(src + "/s/q.jpg");
    host.m_bSubfolders = true;
    host.m_strSourceFolder = "  " + src + "///  ";
    host.m_strResultFolder = dst + "//";
    Run();
    EXPECT_EQ(Message(), "2개의 파일 전부 처리 완료!");
    EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"p.jpg", "s/", "s/q.jpg"}));
}

TEST_F(BatchWalkTest, MissingFoldersGiveTheirMessagesAndCreateNothing) {
    Photo(src + "/p.jpg");
    host.m_strResultFolder = dir / "no-such-result";
    Run();
    EXPECT_EQ(Message(), "1개의 파일중 하나도 처리 못함!");
    EXPECT_FALSE(FileExists(dir / "no-such-result"));

    RecordingHost other;
    other.m_strSourceFolder = dir / "no-such-source";
    other.m_strResultFolder = dst;
    other.RunBatch();
    EXPECT_EQ(other.messages, std::vector<std::string>{"jpeg 파일 없음!"});
}

TEST_F(BatchWalkTest, AFileThatFailsFirstIsRetriedOnceAndNotCounted) {
    Photo(src + "/a.jpg", 1);
    NotThereYet(src + "/b.jpg");
    Photo(src + "/c.jpg", 3);
    // When the processing pass has taken its last file, b.jpg becomes a
    // picture: only the retry pass can produce its result.
    int files = 0;
    host.onProgress = [&](int) {
        if (++files == 4) Arrive(src + "/b.jpg", 2);  // the start call, then three files
    };
    Run();
    EXPECT_EQ(Message(), "3개의 파일중 2개 처리함");
    EXPECT_EQ(host.positions.size(), 4u);  // the retry pass moves nothing
    EXPECT_EQ(host.positions.back(), 2);
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/b.jpg")).ok);
}

TEST_F(BatchWalkTest, AFileMadeInTheRetryPassCarriesTheSourceTime) {
    Photo(src + "/a.jpg", 1);
    NotThereYet(src + "/b.jpg");
    int files = 0;
    host.onProgress = [&](int) {
        if (++files == 3) {  // the start call, then both files: b.jpg has failed
            Arrive(src + "/b.jpg", 2);
            const timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (src + "/b.jpg").c_str(), times, 0), 0);
        }
    };
    Run();
    struct stat st;
    ASSERT_EQ(stat((dst + "/b.jpg").c_str(), &st), 0);  // before anything reads the file
    EXPECT_EQ(st.st_mtime, 1234567890);
    EXPECT_EQ(Message(), "2개의 파일중 1개 처리함");
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/b.jpg")).ok);
}

TEST_F(BatchWalkTest, RetryRunsOnlyForMissingEmptyOrFolderResults) {
    const char* names[] = {"missing.jpg", "empty.jpg", "folder.jpg", "full.jpg"};
    for (const char* name : names)
        NotThereYet(src + "/" + name);
    WriteBytes(dst + "/empty.jpg", {});
    MakeDir(dst + "/folder.jpg");
    WriteText(dst + "/full.jpg", "earlier result");
    // Every source fails in the processing pass and is a picture by the
    // time the retry pass looks at it.
    int calls = 0;
    host.onProgress = [&](int) {
        if (++calls == 5)
            for (const char* name : names)
                Arrive(src + "/" + name);
    };
    Run();
    EXPECT_EQ(Message(), "4개의 파일중 하나도 처리 못함!");
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/missing.jpg")).ok);
    EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/empty.jpg")).ok);
    EXPECT_TRUE(fs::is_directory(dst + "/folder.jpg"));   // retried, and failed again
    EXPECT_EQ(ReadBytes(dst + "/full.jpg").size(), 14u);  // not retried
}

// A failure of the file's own is final: the retry pass does not decode it
// again, even if the source has changed in between.
TEST_F(BatchWalkTest, AFileThatFailedForGoodIsNotRetried) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"text.jpg", [](const std::string& path) { WriteText(path, "not a picture"); }},
        {"fifo.jpg", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"huge.jpg", [](const std::string& path) { Photo(path, 1); }},
    };
    for (const Case& c : cases)
        c.make(src + "/" + c.name);
    host.m_nMemoryLimit = 10000;  // below huge.jpg's estimate
    int calls = 0;
    host.onProgress = [&](int) {
        if (++calls == 4) {
            fs::remove(src + "/fifo.jpg");
            for (const Case& c : cases)
                WriteBytes(src + "/" + c.name, MakeJpeg(JpegRecipe{}));
        }
    };
    Run();
    EXPECT_EQ(Message(), "3개의 파일중 하나도 처리 못함!");
    for (const Case& c : cases)
        EXPECT_FALSE(fs::exists(dst + "/" + c.name)) << c.name;
}

TEST_F(BatchWalkTest, StopRequestFinishesTheCurrentFileAndTakesNoFurtherEntry) {
    for (int i = 0; i < 6; ++i)
        Photo(src + "/p" + std::to_string(i) + ".jpg", i + 1);
    WriteText(src + "/t.jpg", "text");
    host.m_nJobs = 1;  // one file in flight: the stop leaves the rest untaken
    host.onProgress = [&](int position) {
        if (position == 1) host.m_jobState = StopRequested;
    };
    host.RunBatch();
    EXPECT_EQ(host.m_jobState.load(), Idle);
    EXPECT_EQ(host.messages, std::vector<std::string>{"7개의 파일중 1개 처리함"});
    // One picture made it; its result is complete and stamped.
    EXPECT_EQ(ListTree(dst).size(), 1u);
}

TEST_F(BatchWalkTest, CyclesAndTheResultFolderInsideTheSourceAreNotWalked) {
    Photo(src + "/p.jpg");
    MakeDir(src + "/sub");
    Photo(src + "/sub/q.jpg");
    ASSERT_EQ(symlink("..", (src + "/sub/loop").c_str()), 0);
    MakeDir(src + "/out");
    host.m_strResultFolder = src + "/out";
    host.m_bSubfolders = true;
    Run();
    EXPECT_EQ(Message(), "2개의 파일 전부 처리 완료!");
    EXPECT_EQ(ListTree(src + "/out"), (std::vector<std::string>{"p.jpg", "sub/", "sub/q.jpg"}));
}

// A run keeps nothing in TMPDIR, not even while its files are in flight:
// each picture is encoded in memory and written into its result's folder.
TEST_F(BatchWalkTest, NothingGoesIntoTheTemporaryFolder) {
    TempDir tmp;
    ASSERT_EQ(setenv("TMPDIR", tmp.path().c_str(), 1), 0);
    JpegRecipe recipe;
    recipe.quality = 98;
    recipe.app1Payloads = {{'E', 'x', 'i', 'f', 0, 0}};
    WriteJpeg(src + "/exif.jpg", recipe);
    std::vector<std::string> seen;
    host.onQueryRotation = [&](int) {
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            seen.push_back(entry.path().filename().string());
    };
    Run();
    unsetenv("TMPDIR");
    EXPECT_EQ(Message(), "1개의 파일 전부 처리 완료!");
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace

namespace {

TEST_F(BatchWalkTest, AStopStoredBeforeTheWorkerStartsIsKept) {
    Photo(src + "/p.jpg");
    host.m_jobState = StopRequested;  // pressed between the start and the worker's first step
    host.RunBatch();
    // Even the counting walk takes no entry.
    EXPECT_EQ(host.messages, std::vector<std::string>{"jpeg 파일 없음!"});
    EXPECT_TRUE(ListTree(dst).empty());
    EXPECT_EQ(host.m_jobState.load(), Idle);
}

}  // namespace

namespace {

// A stop with eight files in flight: those eight (at most) are finished and
// counted, and nothing after them in the listing is taken.
TEST_F(BatchWalkTest, StopWithEightFilesInFlightFinishesThemAndTakesNoMore) {
    // Alike files, so that they start in listing order (larger files would
    // start first).
    for (int i = 0; i < 24; ++i)
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 400, 300, 1, 98);
    host.m_nJobs = 8;
    host.onProgress = [&](int position) {
        if (position == 1) host.m_jobState = StopRequested;
    };
    host.RunBatch();
    const std::vector<std::string> order = ListingOrder(src);
    const std::vector<std::string> written = ListTree(dst);
    ASSERT_GE(written.size(), 1u);
    // No file keeps its place after it has ended, so more than eight may have
    // started before the first was accounted for; but the results are the
    // first files of the listing (alike files start in that order), each one
    // complete and counted.
    std::vector<std::string> expected(order.begin(), order.begin() + written.size());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
    for (const std::string& name : written) {
        SCOPED_TRACE(name);
        const DecodedJpeg result = DecodeJpeg(ReadBytes(dst + "/" + name));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.width, 400);
    }
    // Every finished file was counted and shown, and the summary says so (on
    // a loaded machine every file may have started before the first ended).
    EXPECT_EQ(host.positions.back(), static_cast<int>(written.size()));
    EXPECT_EQ(host.messages,
              std::vector<std::string>{written.size() == 24
                                           ? "24개의 파일 전부 처리 완료!"
                                           : "24개의 파일중 " + std::to_string(written.size()) +
                                                 "개 처리함"});
}

// Failing files among good ones, many in flight: the progress moves in
// listing order by the success count, every failure is reported with its
// reason, and the retry pass comes after all of them and counts nothing.
TEST_F(BatchWalkTest, FailingFilesAmongGoodOnesKeepTheOrderOfProgress) {
    for (int i = 0; i < 10; ++i) {
        const std::string name = src + "/f" + std::to_string(i) + ".jpg";
        if (i % 4 == 1)
            NotThereYet(name);
        else
            Photo(name, i + 1);
    }
    host.m_nJobs = 8;
    int calls = 0;
    // When the processing pass has reported its last file, the missing
    // sources arrive: only the retry pass can make their results.
    host.onProgress = [&](int) {
        if (++calls == 11)
            for (int i = 1; i < 10; i += 4)
                Arrive(src + "/f" + std::to_string(i) + ".jpg", 50 + i);
    };
    Run();

    std::vector<int> expectedPositions = {0};
    std::vector<std::string> expectedFailures;
    int successes = 0;
    for (const std::string& name : ListingOrder(src)) {
        const bool fails = name == "f1.jpg" || name == "f5.jpg" || name == "f9.jpg";
        if (fails)
            expectedFailures.push_back(src + "/" + name);
        else
            ++successes;
        expectedPositions.push_back(successes);
    }
    EXPECT_EQ(host.positions, expectedPositions);
    ASSERT_EQ(host.failures.size(), expectedFailures.size());
    for (size_t i = 0; i < host.failures.size(); ++i) {
        EXPECT_EQ(host.failures[i].first, expectedFailures[i]);
        EXPECT_EQ(host.failures[i].second, "그런 파일이나 폴더가 없음");
    }
    EXPECT_EQ(Message(), "10개의 파일중 7개 처리함");
    for (const char* name : {"f1.jpg", "f5.jpg", "f9.jpg"})
        EXPECT_TRUE(DecodeJpeg(ReadBytes(dst + "/" + name)).ok) << name;
}

}  // namespace

namespace {

// Every way out of a run: the host hears at most one end (a failure to start
// or RunEnded with the totals), and the idle state comes last, once.
TEST_F(BatchWalkTest, EveryWayOutEndsOnceAndIdleComesLast) {
    const struct {
        const char* name;
        std::function<void(RecordingHost&)> setUp;
        std::vector<std::string> endings;
    } cases[] = {
        {"a run", [](RecordingHost&) {}, {"run ended", "idle"}},
        {"a stop at the first file",
         [](RecordingHost& h) { h.onProgress = [&h](int) { h.m_jobState = StopRequested; }; },
         {"run ended, stopped", "idle"}},
        // A run needs no temporary folder: it runs as any other.
        {"a TMPDIR that does not exist",
         [](RecordingHost&) { ASSERT_EQ(setenv("TMPDIR", "/nonexistent/korvane", 1), 0); },
         {"run ended", "idle"}},
        {"blank folders", [](RecordingHost& h) { h.m_strSourceFolder = " "; }, {"idle"}},
    };
    Photo(src + "/p.jpg");
    Photo(src + "/q.jpg", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost caseHost;
        caseHost.m_strSourceFolder = src;
        caseHost.m_strResultFolder = dst;
        caseHost.m_nJobs = 1;
        c.setUp(caseHost);
        caseHost.RunBatch();
        unsetenv("TMPDIR");
        EXPECT_EQ(caseHost.endings, c.endings);
        EXPECT_EQ(caseHost.idleCalls, std::vector<bool>{true});
        EXPECT_EQ(caseHost.m_jobState.load(), Idle);
    }
}

}  // namespace
