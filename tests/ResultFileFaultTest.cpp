// What korvane-batch gives each result file, seen from outside: its bytes
// reach the disk before it takes its name, its owner and group and its
// permission bits, and which results --skip-existing and --no-enlarge leave
// alone.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace {

class ResultFileTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
    }
    ProgramResult Batch(std::vector<std::string> args) const {
        args.insert(args.begin(), KorvaneBatchPath());
        return RunProgram(args);
    }
};

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

void SetTime(const std::string& path, long long seconds) {
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// --- every result is synced before its rename and its folder after it

struct SyncEvent {
    std::string kind;  // "fsync", "fdatasync", "rename"
    unsigned long long inode = 0;
    std::string what;               // fsync: "file" or "folder"; rename: the new name
    unsigned long long folder = 0;  // rename: the target folder's inode
};

std::vector<SyncEvent> ReadSyncLog(const std::string& path) {
    std::vector<SyncEvent> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SyncEvent e;
        fields >> e.kind >> e.inode;
        if (e.kind == "rename") fields >> e.folder;
        std::getline(fields >> std::ws, e.what);
        events.push_back(e);
    }
    return events;
}

TEST_F(ResultFileTest, EachResultIsOnDiskBeforeItsRenameAndItsFolderAfter) {
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (size_t i = 0; i < names.size(); ++i)
        WritePhoto(src + "/" + names[i], 64, 48, static_cast<unsigned>(i + 1));
    WriteText(dst + "/b.jpg", "an older result, replaced");
    const std::string log = dir / "sync.log";
    const ProgramResult run = RunProgram(
        {"/usr/bin/env", "KORVANE_SYNC_LOG=" + log, "LD_PRELOAD=" KORVANE_SYNC_LOG_LIBRARY,
         "ASAN_OPTIONS=verify_asan_link_order=0", KorvaneBatchPath(), "-j", "2", src, dst});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<SyncEvent> events = ReadSyncLog(log);
    ASSERT_FALSE(events.empty()) << "the sync log library was not loaded";
    const unsigned long long folder = StatOf(dst).st_ino;

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const unsigned long long inode = StatOf(dst + "/" + name).st_ino;
        std::vector<size_t> renames, fileSyncs, folderSyncs;
        for (size_t i = 0; i < events.size(); ++i) {
            const SyncEvent& e = events[i];
            if (e.kind == "rename" && e.what == name && e.folder == folder) renames.push_back(i);
            if (e.kind != "rename" && e.inode == inode) fileSyncs.push_back(i);
            if (e.kind != "rename" && e.inode == folder) folderSyncs.push_back(i);
        }
        ASSERT_EQ(renames.size(), 1u) << "one rename onto the result's name";
        EXPECT_EQ(events[renames[0]].inode, inode) << "the renamed file is the result";
        EXPECT_EQ(fileSyncs.size(), 1u) << "the result's bytes are synced once";
        if (!fileSyncs.empty()) {
            EXPECT_LT(fileSyncs[0], renames[0]) << "synced before the rename";
        }
        const bool folderSyncedAfter = std::any_of(folderSyncs.begin(), folderSyncs.end(),
                                                   [&](size_t i) { return i > renames[0]; });
        EXPECT_TRUE(folderSyncedAfter) << "the folder is synced after the rename";
    }
}

// --- owner and group

// Run as root, a replaced file keeps its owner and its group, which here
// differ from each other and from root's.
TEST_F(ResultFileTest, AReplacedFileKeepsItsOwnerAndItsOwnGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    constexpr uid_t kOwner = 4242;
    constexpr gid_t kGroup = 4343;
    const struct {
        const char* name;
        bool inPlace;
    } cases[] = {{"InPlace", true}, {"ExistingResult", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        const std::string s = caseDir / "src", d = caseDir / "dst";
        MakeDir(s);
        MakeDir(d);
        WritePhoto(s + "/p.jpg", 64, 48);
        const std::string target = c.inPlace ? s + "/p.jpg" : d + "/p.jpg";
        if (!c.inPlace) WritePhoto(target, 32, 32, 7);
        ASSERT_EQ(chown(target.c_str(), kOwner, kGroup), 0);
        const Bytes before = ReadBytes(target);

        const std::vector<std::string> args =
            c.inPlace ? std::vector<std::string>{KorvaneBatchPath(), "--in-place", s, s}
                      : std::vector<std::string>{KorvaneBatchPath(), s, d};
        const ProgramResult run = RunProgram(args);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_NE(ReadBytes(target), before) << "the file was replaced";
        const struct stat st = StatOf(target);
        EXPECT_EQ(st.st_uid, kOwner);
        EXPECT_EQ(st.st_gid, kGroup);
    }
}

// Another user who belongs to several groups, in place on a file of one of
// their other groups: the result keeps that group, not the user's own.
TEST_F(ResultFileTest, AnotherUsersFileKeepsItsGroupInPlace) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to run as nobody";
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kOtherGroup = 100;  // users
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(chown(src.c_str(), kNobody, kNobody), 0);
    WritePhoto(src + "/p.jpg", 64, 48);
    ASSERT_EQ(chown((src + "/p.jpg").c_str(), kNobody, kOtherGroup), 0);
    const Bytes before = ReadBytes(src + "/p.jpg");

    const ProgramResult run = RunProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                          "--groups=" + std::to_string(kOtherGroup), "--",
                                          KorvaneBatchPath(), "--in-place", src, src});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(ReadBytes(src + "/p.jpg"), before) << "the file was replaced";
    const struct stat st = StatOf(src + "/p.jpg");
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kOtherGroup);
}

// --- permission bits

// A result takes the source's permission bits, never its set-user-ID,
// set-group-ID or sticky bit: a program copied with them would run as its
// owner.
TEST_F(ResultFileTest, AResultTakesOnlyTheSourcesPermissionBits) {
    const mode_t modes[] = {04755, 02750, 01644, 06755, 07777, 0640};
    auto nameOf = [](mode_t mode) {
        char name[32];
        std::snprintf(name, sizeof name, "mode%04o.jpg", static_cast<unsigned>(mode));
        return std::string(name);
    };
    for (const mode_t mode : modes) {
        const std::string name = nameOf(mode);
        WritePhoto(src + "/" + name, 48, 32);
        ASSERT_EQ(chmod((src + "/" + name).c_str(), mode), 0);
    }
    const ProgramResult run = Batch({src, dst});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const mode_t mode : modes) {
        const std::string name = nameOf(mode);
        SCOPED_TRACE(name);
        const mode_t got = StatOf(dst + "/" + name).st_mode & 07777;
        EXPECT_EQ(got, mode & 0777) << "the result's mode is " << std::oct << got;
    }
}

// --- --skip-existing

// Only a result with exactly the source's time counts as done: one made
// later (by another program, or from an older source) or earlier is redone.
TEST_F(ResultFileTest, SkipExistingRedoesAResultWhoseTimeIsNotTheSources) {
    const long long sourceTime = 1600000000;
    const struct {
        const char* name;
        long long resultTime;
        bool kept;
    } cases[] = {
        {"SameTime", sourceTime, true},
        {"OneSecondLater", sourceTime + 1, false},
        {"AnHourLater", sourceTime + 3600, false},
        {"OneSecondEarlier", sourceTime - 1, false},
    };
    // What an earlier run left: a whole JPEG file, SOI to EOI.
    const Bytes earlier = {0xFF, 0xD8, 'e', 'a', 'r', 'l', 'i', 'e', 'r', 0xFF, 0xD9};
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + ".jpg";
        WritePhoto(src + "/" + name, 64, 48);
        SetTime(src + "/" + name, sourceTime);
        WriteBytes(dst + "/" + name, earlier);
        SetTime(dst + "/" + name, c.resultTime);
    }
    const ProgramResult run = Batch({"--skip-existing", src, dst});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + ".jpg";
        SCOPED_TRACE(name);
        const Bytes result = ReadBytes(dst + "/" + name);
        if (c.kept) {
            EXPECT_EQ(result, earlier);
        } else {
            EXPECT_TRUE(DecodeJpeg(result).ok) << "redone";
        }
        EXPECT_EQ(StatOf(dst + "/" + name).st_mtime, c.kept ? c.resultTime : sourceTime);
    }
}

// --- --no-enlarge

// With --resize N --no-enlarge a picture whose longer side is at most N is
// handled as without --resize: a coarse one, whose fresh encoding would be
// larger, keeps its bytes. One side longer than N is resampled.
TEST_F(ResultFileTest, NoEnlargeKeepsPicturesUpToTheLimitAsTheyAre) {
    constexpr int kLimit = 80;
    const struct {
        const char* name;
        int width, height;
        int resultWidth, resultHeight;  // 0: the source's bytes are kept
    } cases[] = {
        {"below.jpg", kLimit - 1, 50, 0, 0},
        {"exact.jpg", kLimit, 50, 0, 0},
        {"exact-tall.jpg", 50, kLimit, 0, 0},
        {"above.jpg", kLimit + 1, 54, kLimit, 53},
        {"above-tall.jpg", 54, kLimit + 1, 53, kLimit},
    };
    for (const auto& c : cases) {
        JpegRecipe coarse;
        coarse.width = c.width;
        coarse.height = c.height;
        coarse.quality = 20;
        coarse.optimize = true;
        WriteJpeg(src + "/" + c.name, coarse);
    }
    const ProgramResult run = Batch({"--resize", std::to_string(kLimit), "--no-enlarge", src, dst});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = ReadBytes(src + "/" + c.name);
        const Bytes result = ReadBytes(dst + "/" + c.name);
        if (c.resultWidth == 0) {
            EXPECT_TRUE(result == source) << "not kept as it is: " << result.size()
                                          << " bytes from a source of " << source.size();
            continue;
        }
        const DecodedJpeg decoded = DecodeJpeg(result);
        EXPECT_EQ(decoded.width, c.resultWidth);
        EXPECT_EQ(decoded.height, c.resultHeight);
    }
}

}  // namespace
