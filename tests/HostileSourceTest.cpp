// korvane-batch on source trees that change under it or are larger than
// they look: an entry swapped for a link to a third user's file after the
// walk has listed it, a photograph followed by gigabytes of zeros, and a
// job count far beyond any machine.
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

using namespace korvane;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr uid_t kThirdUser = 4242;  // owns a private folder; needs no account

ProgramResult Batch(const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/env"};
    command.insert(command.end(), env.begin(), env.end());
    command.push_back(KorvaneBatchPath());
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(command);
}

void WriteProgressive(const std::string& path, int width, int height, unsigned seed, int quality) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.progressive = true;
    recipe.quality = quality;
    recipe.seed = seed;
    WriteJpeg(path, recipe);
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }
}

// Root runs over a tree that nobody can write. After the walk has listed
// an entry, nobody swaps it for a link to a third user's photograph (0644
// in a 0700 folder that nobody cannot enter): the entry fails alone with a
// reason, and no result holds the third user's picture.
TEST(HostileSourceTest, AnEntrySwappedAfterTheListingFailsAlone) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to act as nobody";
    struct Case {
        const char* what;
        const char* swapped;  // the entry nobody swaps once it is listed
        const char* skip;     // opens of it to let pass first (the counting walk's)
    } cases[] = {
        {"a file swapped for a link", "a.jpg", "0"},
        {"nobody's own link pointed elsewhere", "c.jpg", "0"},
        {"a subfolder swapped for a link to the private folder", "sub", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string vault = dir / "vault";
        const std::string secret = vault + "/secret.jpg";
        const std::string src = dir / "src";
        const std::string dst = dir / "dst";
        MakeDir(vault);
        MakeDir(src);
        MakeDir(src + "/own");
        MakeDir(src + "/sub");
        MakeDir(dst);
        // Low qualities, so that the run's -q 95 keeps each source's bytes.
        WriteProgressive(secret, 80, 60, 9, 40);
        Own(secret, kThirdUser, kThirdUser, 0644);
        Own(vault, kThirdUser, kThirdUser, 0700);
        WriteProgressive(src + "/a.jpg", 64, 48, 1, 40);
        WriteProgressive(src + "/b.jpg", 64, 48, 2, 40);
        WriteProgressive(src + "/own/c-real.jpg", 64, 48, 3, 40);
        ASSERT_EQ(symlink("own/c-real.jpg", (src + "/c.jpg").c_str()), 0);
        WriteProgressive(src + "/sub/secret.jpg", 64, 48, 5, 40);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "own/c-real.jpg", "sub/secret.jpg"})
            Own(src + "/" + name, kNobody, kNogroup, 0644);
        Own(src + "/own", kNobody, kNogroup, 0755);
        Own(src + "/sub", kNobody, kNogroup, 0755);
        Own(src, kNobody, kNogroup, 0755);
        const Bytes secretBytes = ReadBytes(secret);

        const bool folder = std::string(c.swapped) == "sub";
        const std::string swap =
            "/usr/bin/setpriv --reuid=nobody --regid=nogroup "
            "--clear-groups -- /bin/sh -c 'rm -rf " +
            src + "/" + c.swapped + " && ln -s " + (folder ? vault : secret) + " " + src + "/" +
            c.swapped + "'";
        const ProgramResult run = Batch(
            {std::string("LD_PRELOAD=") + KORVANE_SWAP_ON_OPEN_SHIM,
             std::string("SWAP_ON_OPEN_NAME=") + c.swapped, "SWAP_ON_OPEN_COMMAND=" + swap,
             std::string("SWAP_ON_OPEN_SKIP=") + c.skip, "ASAN_OPTIONS=verify_asan_link_order=0"},
            {"-r", "-j", "1", "-q", "95", src, dst});
        // The seam did its part: the entry is now the link to the secret.
        ASSERT_EQ(fs::read_symlink(src + "/" + c.swapped).string(), folder ? vault : secret);

        EXPECT_EQ(run.status, 1) << run.err;
        const std::string failed = src + "/" + c.swapped;
        EXPECT_NE(run.err.find(failed + ": "), std::string::npos) << run.err;
        EXPECT_FALSE(
            fs::exists(fs::symlink_status(dst + "/" + c.swapped + (folder ? "/secret.jpg" : ""))))
            << "a result was made from the swapped-in file";
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            if (!entry.is_regular_file()) continue;
            const Bytes bytes = ReadBytes(entry.path().string());
            EXPECT_NE(bytes, secretBytes) << entry.path() << " is the third user's photograph";
            const DecodedJpeg decoded = DecodeJpeg(bytes);
            EXPECT_TRUE(decoded.ok) << entry.path();
            EXPECT_EQ(decoded.width, 64) << entry.path();
        }
        // The other files are done as always.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            if (std::string(name) != c.swapped) {
                EXPECT_TRUE(FileExists(dst + "/" + name)) << name;
            }
    }
}

// A progressive photograph with 3 GB of zeros after its end (a sparse
// file): the decoder reads what it needs, never the whole file, and the
// result is the one the photograph alone gives.
TEST(HostileSourceTest, ZerosAfterTheEndAreNotRead) {
    TempDir dir;
    const std::string src = dir / "src";
    const std::string plain = dir / "plain";
    MakeDir(src);
    MakeDir(plain);
    MakeDir(dir / "out");
    MakeDir(dir / "plain-out");
    WriteProgressive(src + "/padded.jpg", 640, 480, 4, 95);
    fs::copy_file(src + "/padded.jpg", plain + "/padded.jpg");
    fs::resize_file(src + "/padded.jpg", 3ull << 30);
    // The budget counts the file's size; it is set to let the file in.
    int status = -1;
    const long peak =
        PeakResidentKiB({KorvaneBatchPath(), "--memory-limit", "16G", src, dir / "out"}, status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 512L * 1024) << "peak resident KiB";
    const ProgramResult alone = Batch({}, {plain, dir / "plain-out"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(ReadBytes(dir / "out/padded.jpg"), ReadBytes(dir / "plain-out/padded.jpg"));
}

// A job count beyond what any machine runs at once is refused with a clear
// error, in both languages, before anything is walked.
TEST(HostileSourceTest, AJobCountBeyondTheMaximumIsRefused) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    WritePhoto(dir / "src/a.jpg", 32, 24);
    const struct {
        const char* language;
        const char* expected;
    } languages[] = {
        {"LC_ALL=ko_KR.UTF-8", "동시 처리 수는 4096 이하라야 합니다"},
        {"LC_ALL=en_US.UTF-8", "The number of jobs must be at most 4096"},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        const ProgramResult refused =
            Batch({l.language}, {"-j", "100000", dir / "src", dir / "dst"});
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(l.expected), std::string::npos) << refused.err;
        EXPECT_FALSE(FileExists(dir / "dst/a.jpg"));
    }
    const ProgramResult most = Batch({}, {"-j", "4096", dir / "src", dir / "dst"});
    EXPECT_EQ(most.status, 0) << most.err;
    EXPECT_TRUE(FileExists(dir / "dst/a.jpg"));
}

// Starting and collecting a file costs the scheduler a bounded number of
// steps whatever the job count: the steps are counted, not timed.
TEST(HostileSourceTest, SchedulingStepsPerFileDoNotGrowWithTheJobCount) {
    TempDir dir;
    MakeDir(dir / "src");
    MakeDir(dir / "dst");
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        WriteText(dir / ("src/e" + std::to_string(i) + ".jpg"), "");
    for (const unsigned jobs : {4u, 4096u}) {
        SCOPED_TRACE("jobs " + std::to_string(jobs));
        RecordingHost host;
        host.m_strSourceFolder = dir / "src";
        host.m_strResultFolder = dir / "dst";
        host.m_nJobs = jobs;
        host.RunBatch();
        ASSERT_EQ(host.totals.size(), 1u);
        EXPECT_EQ(host.totals[0].failed, kFiles);
        EXPECT_GT(host.totals[0].schedulingSteps, 0u);
        EXPECT_LT(host.totals[0].schedulingSteps, 40ull * kFiles);
    }
}

}  // namespace
