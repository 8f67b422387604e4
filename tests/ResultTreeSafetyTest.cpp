// korvane-batch writes results only where it means to: never through a link
// in the result tree (planted before the run or swapped in during it), never
// onto the source tree, with the running user as the owner of what it makes,
// and it removes the staging files that killed runs left, only those.
#include "fileio/UniqueFd.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

ProgramResult Batch(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(KorvaneBatchPath());
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(command);
}

struct FileState {
    Bytes bytes;
    uid_t uid = 0;
    mode_t mode = 0;
    long long mtime = 0;
    bool operator==(const FileState&) const = default;
};

// Every regular file below root (links not followed) with its owner.
std::map<std::string, FileState> Fingerprint(const std::string& root) {
    std::map<std::string, FileState> files;
    ForEachBelow(root, [&](const std::string& name, const fs::directory_entry& entry) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        files[name] = {ReadBytes(entry.path().string()), st.st_uid, st.st_mode & 07777,
                       static_cast<long long>(st.st_mtime)};
    });
    return files;
}

bool IsCompletePicture(const std::string& path) {
    return DecodeJpeg(ReadBytes(path)).ok;
}

// fs.protected_symlinks off for the test's life, as on many servers and in
// containers, so that only korvane-batch's own rule stands between root and
// another user's link; put back afterwards.
class ProtectedSymlinksOff {
public:
    ProtectedSymlinksOff() {
        std::ifstream in(kPath);
        if (!(in >> m_old)) return;
        std::ofstream out(kPath);
        m_set = static_cast<bool>(out << "0\n");
    }
    ~ProtectedSymlinksOff() {
        if (!m_set) return;
        std::ofstream out(kPath);
        out << m_old << "\n";
    }
    bool Set() const { return m_set; }

private:
    static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
    std::string m_old;
    bool m_set = false;
};

class ResultTreeSafetyTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string out = dir / "out";

    void SetUp() override {
        MakeDir(src + "/sub");
        MakeDir(out);
        WritePhoto(src + "/top.jpg", 96, 64, 1);
        for (int i = 0; i < 3; ++i)
            WritePhoto(src + "/sub/p" + std::to_string(i) + ".jpg", 80, 60, 2 + i);
    }
};

// A result subfolder that is a link, to the source's own folder or to
// another user's: its files fail with the reason, and nothing behind the
// link changes.
TEST_F(ResultTreeSafetyTest, AResultSubfolderThatIsALinkIsNeverWrittenThrough) {
    const std::string victim = dir / "victim";
    MakeDir(victim);
    WritePhoto(victim + "/p0.jpg", 40, 30, 9);  // the name a result would take
    WriteText(victim + "/p1.jpg", "");          // empty: its name is retried
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* name : {"/p0.jpg", "/p1.jpg"})
        ASSERT_EQ(utimensat(AT_FDCWD, (victim + name).c_str(), old, 0), 0);
    struct Case {
        const char* name;
        std::string target;
    };
    const Case cases[] = {{"to the source folder", src + "/sub"}, {"to a victim's folder", victim}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        MakeDir(out);
        ASSERT_EQ(symlink(c.target.c_str(), (out + "/sub").c_str()), 0);
        // In a shared result folder the link would be another user's.
        if (geteuid() == 0) {
            ASSERT_EQ(lchown((out + "/sub").c_str(), kNobody, kNogroup), 0);
        }
        const auto before = Fingerprint(c.target);
        const ProgramResult run = Batch({"-r", src, out});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(Fingerprint(c.target), before) << "a result was written through the link";
        EXPECT_NE(run.err.find(src + "/sub/p0.jpg"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("심볼릭 링크"), std::string::npos) << run.err;
        EXPECT_TRUE(IsCompletePicture(out + "/top.jpg"));
        EXPECT_EQ(run.out, "4개의 파일중 1개 처리함\n");
    }
}

// The result subfolder swapped for a link while its files are in flight:
// the run goes on writing into the folder it opened, never through the link.
TEST_F(ResultTreeSafetyTest, AResultSubfolderSwappedForALinkMidRunIsNotFollowed) {
    const std::string victim = dir / "victim";
    MakeDir(victim);
    for (int i = 0; i < 3; ++i)
        WritePhoto(victim + "/p" + std::to_string(i) + ".jpg", 40, 30, 9);
    const auto before = Fingerprint(victim);
    fs::remove(src + "/top.jpg");
    RecordingHost host;
    host.m_strSourceFolder = src;
    host.m_strResultFolder = out;
    host.m_bSubfolders = true;
    host.m_nJobs = 1;
    // After the first file of sub: its result folder moves away, a link takes its name.
    host.onProgress = [&](int position) {
        if (position != 1) return;
        fs::rename(out + "/sub", out + "/moved");
        fs::create_directory_symlink(victim, out + "/sub");
    };
    host.RunBatch();
    EXPECT_EQ(Fingerprint(victim), before) << "a result was written through the swapped link";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsCompletePicture(out + "/moved/p" + std::to_string(i) + ".jpg")) << i;
    EXPECT_EQ(host.messages, std::vector<std::string>{"3개의 파일 전부 처리 완료!"});
}

// RESULT above SOURCE: results of SOURCE/x/... would land on SOURCE's own
// files. korvane-batch refuses the run; the engine alone fails those files.
TEST_F(ResultTreeSafetyTest, AResultFolderAboveTheSourceNeverOverwritesASource) {
    const std::string lib = dir / "lib";
    MakeDir(lib + "/2024/2024");
    WritePhoto(lib + "/2024/a.jpg", 64, 48, 1);
    WritePhoto(lib + "/2024/2024/a.jpg", 80, 60, 2);
    const auto before = Fingerprint(lib);

    const ProgramResult run = Batch({"-r", lib + "/2024", lib});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(Fingerprint(lib), before);

    RecordingHost host;
    host.m_strSourceFolder = lib + "/2024";
    host.m_strResultFolder = lib;
    host.m_bSubfolders = true;
    host.RunBatch();
    EXPECT_EQ(ReadBytes(lib + "/2024/a.jpg"), before.at("2024/a.jpg").bytes)
        << "a source file was overwritten";
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].first, lib + "/2024/2024/a.jpg");
    EXPECT_NE(host.failures[0].second.find("원본 폴더"), std::string::npos)
        << host.failures[0].second;
}

// A folder of the source tree bind-mounted under RESULT, where a result
// folder of the run will be: the same folder by device and inode under
// another path. Its results would replace the source's own photographs with
// other photographs' results; the files fail instead, and nothing changes.
TEST_F(ResultTreeSafetyTest, ASourceFolderMountedUnderTheResultIsNotWritten) {
    WritePhoto(src + "/p0.jpg", 72, 48, 8);  // the name sub/p0.jpg's result takes
    MakeDir(out + "/sub");
    if (mount(src.c_str(), (out + "/sub").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a folder here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{out + "/sub"};
    const auto before = Fingerprint(src);
    const ProgramResult run = Batch({"-r", src, out});
    EXPECT_EQ(Fingerprint(src), before) << "a source photograph was replaced";
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "5개의 파일중 2개 처리함\n");
    for (int i = 0; i < 3; ++i) {
        const std::string line = src + "/sub/p" + std::to_string(i) + ".jpg: ";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(run.err.compare(at + line.size(), std::strlen("결과 폴더"), "결과 폴더"), 0)
            << run.err;
    }
    EXPECT_NE(run.err.find("원본 폴더라서 쓰지 않았습니다"), std::string::npos) << run.err;
}

// A result tree made of hard links to the sources (cp -al): each result's
// name is its source file itself. The run refuses every file instead of
// replacing the link, and the result tree still holds the links.
TEST_F(ResultTreeSafetyTest, AResultThatIsAHardLinkToItsSourceIsRefused) {
    fs::remove_all(out);
    const ProgramResult copy = RunProgram({"/bin/cp", "-al", src, out});
    ASSERT_EQ(copy.status, 0) << copy.err;
    const auto before = Fingerprint(src);
    std::map<std::string, ino_t> linked;
    for (const auto& [name, state] : before) {
        struct stat st;
        ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0) << name;
        linked[name] = st.st_ino;
    }
    const ProgramResult run = Batch({"-r", src, out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "4개의 파일중 하나도 처리 못함!\n");
    EXPECT_EQ(Fingerprint(src), before);
    for (const auto& [name, inode] : linked) {
        SCOPED_TRACE(name);
        struct stat st;
        ASSERT_EQ(stat((out + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, inode) << "the link was replaced";
        EXPECT_NE(
            run.err.find(src + "/" + name + ": 결과 파일이 원본 파일 자체라서 쓰지 않았습니다"),
            std::string::npos)
            << run.err;
    }
}

// Root in a shared folder: another user links a source name to a victim's
// private photo and plants empty results to inherit. The link is left alone,
// and a result that replaces a planted file belongs to root, not the planter.
TEST_F(ResultTreeSafetyTest, RootFollowsNoForeignLinkAndGivesNoResultAway) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
    ProtectedSymlinksOff unprotected;
    if (!unprotected.Set()) GTEST_SKIP() << "cannot set fs.protected_symlinks";
    const std::string shared = dir / "shared";
    MakeDir(shared + "/src");
    MakeDir(shared + "/out");
    ASSERT_EQ(chmod((shared + "/src").c_str(), 01777), 0);
    ASSERT_EQ(chmod((shared + "/out").c_str(), 01777), 0);
    MakeDir(dir / "private");
    const std::string secret = dir / "private/secret.jpg";
    WritePhoto(secret, 64, 48, 5);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    WritePhoto(shared + "/src/mine.jpg", 64, 48, 6);
    ASSERT_EQ(chmod((shared + "/src/mine.jpg").c_str(), 0640), 0);
    ASSERT_EQ(symlink(secret.c_str(), (shared + "/src/holiday.jpg").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/src/holiday.jpg").c_str(), kNobody, kNogroup), 0);
    for (const char* name : {"holiday.jpg", "mine.jpg"}) {
        const std::string planted = shared + "/out/" + name;
        WriteText(planted, "");
        ASSERT_EQ(chown(planted.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    }

    const ProgramResult run = Batch({"-r", shared + "/src", shared + "/out"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(shared + "/src/holiday.jpg"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("소유자"), std::string::npos) << run.err;
    struct stat st;
    ASSERT_EQ(stat((shared + "/out/holiday.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the victim's photo was read into the planted file";
    ASSERT_EQ(stat((shared + "/out/mine.jpg").c_str(), &st), 0);
    EXPECT_TRUE(IsCompletePicture(shared + "/out/mine.jpg"));
    EXPECT_EQ(st.st_uid, 0u) << "the result went to the planter";
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// What a rerun removes before it writes a folder: only a staging file that
// is provably a killed run's of this user. A decoy of every other kind stays.
TEST_F(ResultTreeSafetyTest, ARerunRemovesOnlyProvableLeftovers) {
    for (const bool skipExisting : {false, true}) {
        SCOPED_TRACE(skipExisting ? "with --skip-existing" : "plain rerun");
        fs::remove_all(out);
        MakeDir(out + "/sub");
        const std::vector<std::string> folders = {out, out + "/sub"};
        std::vector<UniqueFd> locks;
        std::vector<std::string> kept;
        for (const std::string& folder : folders) {
            WriteText(folder + "/.korvane-abcd1234", "left by a killed run");
            for (const char* name : {".korvane-ABCD1234", ".korvane-abc", ".korvane-abcd12345"}) {
                WriteText(folder + "/" + name, "not the pattern");
                kept.push_back(folder + "/" + name);
            }
            WriteText(folder + "/target", "a link's target");
            ASSERT_EQ(symlink("target", (folder + "/.korvane-link0000").c_str()), 0);
            kept.push_back(folder + "/.korvane-link0000");
            kept.push_back(folder + "/target");
            WriteText(folder + "/.korvane-hard0000", "two links");
            ASSERT_EQ(link((folder + "/.korvane-hard0000").c_str(), (folder + "/hard").c_str()), 0);
            kept.push_back(folder + "/.korvane-hard0000");
            // A live run's file holds its lock.
            WriteText(folder + "/.korvane-live0000", "in flight");
            locks.emplace_back(open((folder + "/.korvane-live0000").c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(flock(locks.back().Get(), LOCK_EX), 0);
            kept.push_back(folder + "/.korvane-live0000");
            if (geteuid() == 0) {
                WriteText(folder + "/.korvane-nobody00", "another user's");
                ASSERT_EQ(chown((folder + "/.korvane-nobody00").c_str(), kNobody, kNogroup), 0);
                kept.push_back(folder + "/.korvane-nobody00");
            }
        }
        std::vector<std::string> args = {"-r", src, out};
        if (skipExisting) args.insert(args.begin(), "--skip-existing");
        const ProgramResult run = Batch(args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& folder : folders)
            EXPECT_FALSE(FileExists(folder + "/.korvane-abcd1234")) << folder;
        for (const std::string& path : kept)
            EXPECT_TRUE(FileExists(path)) << path;
        EXPECT_TRUE(IsCompletePicture(out + "/sub/p0.jpg"));
    }
}

// Killed at random points, with O_TMPFILE and without it (where every
// result has a staging name while it is written): between kills every
// result is complete, and a rerun leaves no staging file anywhere.
TEST_F(ResultTreeSafetyTest, KilledAtRandomWithAndWithoutTmpfileLeavesNoStagingFile) {
    for (int i = 0; i < 12; ++i)
        WritePhoto(src + "/sub/big" + std::to_string(i) + ".jpg", 1200, 900, 20 + i);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string shimLog = dir / "shim.log";
    for (const bool withoutTmpfile : {false, true}) {
        SCOPED_TRACE(withoutTmpfile ? "without O_TMPFILE" : "with O_TMPFILE");
        fs::remove_all(out);
        MakeDir(out);
        std::vector<std::string> env;
        if (withoutTmpfile)
            env = {std::string("LD_PRELOAD=") + KORVANE_NO_TMPFILE_SHIM,
                   "NO_TMPFILE_LOG=" + shimLog, "ASAN_OPTIONS=verify_asan_link_order=0"};
        std::vector<std::string> command = {"/usr/bin/env"};
        command.insert(command.end(), env.begin(), env.end());
        command.insert(command.end(), {KorvaneBatchPath(), "-r", "-j", "4", src, out});
        // Kills spread over the time a whole run takes here (into another folder).
        std::vector<std::string> timed = command;
        timed.back() = dir / "timed";
        MakeDir(timed.back());
        const auto start = std::chrono::steady_clock::now();
        RunProgram(timed);
        const long long wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count();
        std::uniform_int_distribution<long long> delayMs(wholeMs / 10, wholeMs * 9 / 10 + 1);
        for (int kill = 0; kill < 6; ++kill) {
            SCOPED_TRACE("kill " + std::to_string(kill));
            BackgroundProgram run(command);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
            run.Signal(SIGKILL);
            run.Wait();
            for (const auto& [name, state] : Fingerprint(out))
                if (!IsStagingName(name)) {
                    EXPECT_TRUE(IsCompletePicture(out + "/" + name)) << name;
                }
        }
        std::vector<std::string> rerun = {"-r", src, out};
        if (withoutTmpfile) rerun.insert(rerun.begin(), "--skip-existing");
        const ProgramResult result = Batch(rerun, env);
        EXPECT_EQ(result.status, 0) << result.err;
        for (const std::string& name : ListTree(out))
            EXPECT_FALSE(IsStagingName(name)) << name;
        for (const auto& [name, state] : Fingerprint(src))
            EXPECT_TRUE(IsCompletePicture(out + "/" + name)) << name;
    }
    EXPECT_TRUE(FileExists(shimLog)) << "the runs without O_TMPFILE never asked for it";
}

}  // namespace
