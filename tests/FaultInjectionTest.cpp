// korvane-batch under real faults: a destination that fills up, kills at
// random points, a result folder that goes away, a temporary folder that
// cannot be used, and in place over real photographs. In each, no source
// changes, no result under a final name is half written, and a rerun leaves
// nothing behind.
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;

struct FileState {
    Bytes bytes;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const FileState&) const = default;
};
using Fingerprint = std::map<std::string, FileState>;

// Every regular file below root; a staging file that vanishes while the tree
// is read is left out.
Fingerprint Take(const std::string& root) {
    Fingerprint files;
    ForEachBelow(root, [&](const std::string& name, const fs::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_regular_file(error)) return;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0) return;
        Bytes bytes;
        try {
            bytes = ReadBytes(entry.path().string());
        } catch (const std::exception&) {
            if (IsStagingName(name)) return;
            throw;
        }
        files[name] = FileState{std::move(bytes), st.st_mode & 07777, st.st_uid, st.st_gid};
    });
    return files;
}

// Decodes to the end without a warning, as djpeg sees it.
bool DecodesCompletely(const std::string& path) {
    const ProgramResult run = RunProgram({"/usr/bin/djpeg", "-outfile", "/dev/null", path});
    return run.status == 0 && run.err.empty();
}

// Every file below root is a complete picture or the source's own bytes,
// and none is a staging file.
void ExpectOnlyCompleteFiles(const std::string& root, const Fingerprint& sources) {
    for (const auto& [name, state] : Take(root)) {
        SCOPED_TRACE(root + "/" + name);
        EXPECT_FALSE(IsStagingName(name));
        const auto source = sources.find(name);
        if (source != sources.end() && source->second.bytes == state.bytes) continue;
        EXPECT_TRUE(DecodesCompletely(root + "/" + name));
    }
}

// What a run of several seconds is made of: pictures large enough that a
// kill lands inside one.
void MakeSources(const std::string& folder, int count, int width = 900) {
    MakeDir(folder);
    MakeDir(folder + "/sub");
    for (int i = 0; i < count; ++i)
        WritePhoto(folder + (i % 3 == 0 ? "/sub/p" : "/p") + std::to_string(i) + ".jpg", width,
                   width * 3 / 4, i + 1);
}

class FaultInjectionTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    ProgramResult Batch(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), KorvaneBatchPath());
        if (!env.empty()) {
            env.insert(env.begin(), "/usr/bin/env");
            args.insert(args.begin(), env.begin(), env.end());
        }
        return RunProgram(args);
    }
};

// The summary's two numbers: "N개의 파일중 M개 처리함".
void ExpectSummary(const std::string& out, int total, int processed) {
    const std::string expected =
        std::to_string(total) + "개의 파일중 " + std::to_string(processed) + "개 처리함\n";
    EXPECT_EQ(
        out, processed == 0 ? std::to_string(total) + "개의 파일중 하나도 처리 못함!\n" : expected);
}

TEST_F(FaultInjectionTest, ADestinationThatFillsUpPartWay) {
    MakeSources(src, 30, 1600);
    MakeDir(dst);
    if (mount("none", dst.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const Fingerprint before = Take(src);
    const ProgramResult run = Batch({"-r", "-j", "2", src, dst});
    const Fingerprint results = Take(dst);
    const std::vector<std::string> resultTree = ListTree(dst);
    umount2(dst.c_str(), MNT_DETACH);

    // Only a full disk failed: try again later (EX_TEMPFAIL).
    EXPECT_EQ(run.status, 75) << run.err;
    ASSERT_GT(results.size(), 0u);
    ASSERT_LT(results.size(), before.size());
    ExpectSummary(run.out, 30, static_cast<int>(results.size()));
    EXPECT_NE(run.err.find("장치에 남은 공간이 없음"), std::string::npos) << run.err;
    EXPECT_EQ(Take(src), before);
    for (const auto& [name, state] : results) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsStagingName(name));
        const DecodedJpeg decoded = DecodeJpeg(state.bytes);
        EXPECT_TRUE(decoded.ok);
    }
    for (const std::string& name : resultTree)
        EXPECT_FALSE(IsStagingName(name)) << name;
}

TEST_F(FaultInjectionTest, KilledAtRandomAndRunAgain) {
    std::mt19937 random(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into a result folder");
        TempDir round;
        const std::string s = round / "src";
        const std::string d = inPlace ? s : round / "dst";
        MakeSources(s, 9);
        if (!inPlace) MakeDir(d);
        const Fingerprint originals = Take(s);
        std::vector<std::string> args = {KorvaneBatchPath(), "-r", s, d};
        if (inPlace) args.insert(args.begin() + 1, "--in-place");
        for (int kill = 0; kill < 4; ++kill) {
            BackgroundProgram run(args);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
            run.Signal(SIGKILL);
            run.Wait();
            if (!inPlace) {
                EXPECT_EQ(Take(s), originals);
            }
            // Every name of the source is still there, as it was or recompressed.
            for (const auto& [name, state] : originals)
                EXPECT_TRUE(FileExists(s + "/" + name)) << name;
            const Fingerprint now = Take(d);
            for (const auto& [name, state] : now) {
                if (IsStagingName(name)) continue;  // a killed run may leave one; the rerun goes on
                SCOPED_TRACE(name);
                const auto original = originals.find(name);
                if (original != originals.end() && original->second.bytes == state.bytes) continue;
                EXPECT_TRUE(DecodesCompletely(d + "/" + name));
            }
        }
        const ProgramResult rerun = RunProgram(args);
        EXPECT_EQ(rerun.status, 0) << rerun.err;
        EXPECT_EQ(rerun.out, "9개의 파일 전부 처리 완료!\n");
        if (!inPlace) {
            EXPECT_EQ(Take(s), originals);
        }
        EXPECT_EQ(Take(d).size(), originals.size());
        ExpectOnlyCompleteFiles(d, originals);
    }
}

TEST_F(FaultInjectionTest, AResultFolderRemovedDuringARun) {
    MakeSources(src, 18);
    MakeDir(dst);
    const Fingerprint before = Take(src);
    BackgroundProgram run({KorvaneBatchPath(), "-r", "-j", "1", src, dst});
    bool sawResult = false;
    for (int i = 0; i < 4000 && !sawResult; ++i) {
        for (const auto& name : ListTree(dst))
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) sawResult = true;
        if (!sawResult) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::error_code ignored;
    fs::remove_all(dst, ignored);
    const ProgramResult result = run.Wait();
    ASSERT_TRUE(sawResult);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Take(src), before);
    // Every file after the removal fails with its reason; none is lost silently.
    EXPECT_NE(result.err.find("그런 파일이나 폴더가 없음"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("18개의 파일중 "), std::string::npos) << result.out;
    ExpectOnlyCompleteFiles(src, before);
    if (fs::exists(dst)) ExpectOnlyCompleteFiles(dst, before);
}

// Whether such a run is refused at the start or goes on without the
// temporary folder, it changes no source and leaves nothing half written.
TEST_F(FaultInjectionTest, ATemporaryFolderThatCannotBeUsed) {
    MakeSources(src, 4, 300);
    MakeDir(dst);
    const Fingerprint before = Take(src);
    const ProgramResult run = Batch({"-r", src, dst}, {"TMPDIR=/nonexistent"});
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2) << run.status;
    EXPECT_EQ(Take(src), before);
    ExpectOnlyCompleteFiles(src, before);
    ExpectOnlyCompleteFiles(dst, before);
    EXPECT_FALSE(fs::exists("/nonexistent"));
}

// In place over real photographs, killed again and again: every file is its
// original or a complete result, none is lost, and each keeps its mode and
// owner.
TEST_F(FaultInjectionTest, InPlaceOverRealPhotographsKilledTwentyTimes) {
    const char* tree = std::getenv("KORVANE_PHOTO_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "set KORVANE_PHOTO_TREE to a folder of photographs";
    MakeDir(src);
    int copied = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.size() < 5 ||
            (name.compare(name.size() - 4, 4, ".jpg") != 0 &&
             name.compare(name.size() - 4, 4, ".JPG") != 0))
            continue;
        fs::copy_file(entry.path(), src + "/" + std::to_string(copied) + "-" + name);
        if (++copied == 12) break;
    }
    if (copied < 2) GTEST_SKIP() << "fewer than two photographs under " << tree;
    const std::vector<std::string> names = ListTree(src);
    ASSERT_EQ(chmod((src + "/" + names[0]).c_str(), 0600), 0);
    ASSERT_EQ(chmod((src + "/" + names[1]).c_str(), 0640), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown((src + "/" + names[1]).c_str(), 65534, 65534), 0);
    }
    const Fingerprint originals = Take(src);

    std::mt19937 random(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
    const std::vector<std::string> args = {KorvaneBatchPath(), "--in-place", src, src};
    for (int kill = 0; kill < 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        BackgroundProgram run(args);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 400));
        run.Signal(SIGKILL);
        run.Wait();
        const Fingerprint now = Take(src);
        for (const auto& [name, original] : originals) {
            SCOPED_TRACE(name);
            const auto file = now.find(name);
            ASSERT_NE(file, now.end()) << "an original is lost";
            if (file->second.bytes != original.bytes) {
                EXPECT_TRUE(DecodesCompletely(src + "/" + name));
            }
        }
    }
    const ProgramResult rerun = RunProgram(args);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    const Fingerprint after = Take(src);
    EXPECT_EQ(after.size(), originals.size());
    ExpectOnlyCompleteFiles(src, originals);
    // Needs the staging file to take the source's mode and owner.
    for (const auto& [name, original] : originals) {
        SCOPED_TRACE(name);
        EXPECT_EQ(after.at(name).mode, original.mode);
        if (geteuid() == 0) {
            EXPECT_EQ(after.at(name).uid, original.uid);
            EXPECT_EQ(after.at(name).gid, original.gid);
        }
    }
}

}  // namespace
