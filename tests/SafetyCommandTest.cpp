// korvane-batch on folders that hold hostile entries, under memory and file
// size limits, and killed or signalled in the middle of a run.
#include "tests/support/FreshEncoding.h"
#include "tests/support/HeldCall.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/MemoryCgroup.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

using namespace korvane;

namespace {

// Fails a test that hangs instead of letting it block the suite; not a
// speed check.
constexpr const char* kWatchdogSeconds = "300";

// Entries of folder whose names start with prefix (hidden ones included).
std::vector<std::string> Named(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    // The error code overload turns a folder that cannot be opened into an empty range instead of
    // an exception, so the caller then gets no names.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start of the name, which makes it a
        // starts-with test that does not search the rest.
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // The names come in directory order, unsorted. The callers here compare with an empty list or
    // a single name, so the order does not matter to them.
    return names;
}

// A small JPEG whose SOF0 claims other dimensions.
Bytes ClaimingDimensions(int width, int height) {
    // The picture data stays that of an 8 x 8 file; only the frame header is altered, so the file
    // is tiny on disk while a decoder that believes the header would ask for huge buffers.
    JpegRecipe recipe;
    recipe.width = 8;
    recipe.height = 8;
    recipe.quality = 50;
    Bytes file = MakeJpeg(recipe);
    // The scan starts after the two SOI bytes, and the bound i + 8 keeps the last byte written
    // below inside the file.
    for (size_t i = 2; i + 8 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // After the two marker bytes come a two-byte length and one precision byte, so the
            // height starts at i + 5 and the width at i + 7, high byte first. 65000 is 0xFDE8 and
            // is stored as FD E8.
            file[i + 5] = static_cast<unsigned char>(height >> 8);
            file[i + 6] = static_cast<unsigned char>(height & 0xFF);
            file[i + 7] = static_cast<unsigned char>(width >> 8);
            file[i + 8] = static_cast<unsigned char>(width & 0xFF);
            break;
        }
    return file;
}

// Each test gets its own source, result and temporary folder, so whatever is left in tmp or dst
// afterwards came from that test's own runs or was put there by the test.
class SafetyCommandTest : public testing::Test {
protected:
    // Must stay the first member: the three paths below are built from it, and members are
    // initialized in the order they are declared.
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    std::string tmp = dir / "tmp";  // the runs' TMPDIR
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
        MakeDir(tmp);
    }
    // korvane-batch with TMPDIR set and a watchdog, after the given prefix.
    std::vector<std::string> Command(std::vector<std::string> args,
                                     const std::vector<std::string>& prefix = {}) const {
        // The prefix goes outermost, so that a limit or a change of user it sets is inherited by
        // timeout, env and the program alike.
        std::vector<std::string> command = prefix;
        for (const char* part : {"/usr/bin/timeout", kWatchdogSeconds, "/usr/bin/env"})
            command.push_back(part);
        command.push_back("TMPDIR=" + tmp);
        command.push_back(KorvaneBatchPath());
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    // The same without the watchdog, for runs that the test signals itself.
    std::vector<std::string> Direct(const std::vector<std::string>& args) const {
        // env replaces itself with the program, so a signal to the started process reaches
        // korvane-batch. With timeout in between, a SIGKILL would end timeout alone and leave the
        // program running.
        std::vector<std::string> command = {"/usr/bin/env", "TMPDIR=" + tmp, KorvaneBatchPath()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    // Looks in both places a run may leave something: names with korvane- in its TMPDIR, and
    // hidden .korvane- names directly in the result folder. Subfolders of dst are not searched.
    void ExpectNoLeftovers() const {
        EXPECT_EQ(Named(tmp, "korvane-"), std::vector<std::string>{});
        EXPECT_EQ(Named(dst, ".korvane-"), std::vector<std::string>{});
    }
};

TEST_F(SafetyCommandTest, PipesAndSocketsFailWithoutBlockingTheRun) {
    WritePhoto(src + "/a.jpg", 64, 48, 1);
    WritePhoto(src + "/b.jpg", 64, 48, 2);
    // Nobody opens this pipe for writing, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo((src + "/pipe.jpg").c_str(), 0644), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = src + "/socket.jpg";
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating zero
    // that strcpy writes.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // bind is what creates the socket's entry in the folder.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const ProgramResult run = RunProgram(Command({src, dst}));
    close(sock);
    EXPECT_EQ(run.status, 1) << run.err;  // 124: the watchdog ended a hang
    // The pipe and the socket count among the four files, as failures, and the two photos are
    // still done.
    EXPECT_NE(run.out.find("4개의 파일중 2개 처리함"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dst + "/a.jpg"), FreshEncoding(src + "/a.jpg", 80));
    EXPECT_EQ(ReadBytes(dst + "/b.jpg"), FreshEncoding(src + "/b.jpg", 80));
    EXPECT_FALSE(FileExists(dst + "/pipe.jpg"));
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, PicturesClaimingHugeSizesFailUnderAMemoryLimit) {
    // Even at one byte a pixel, 30000 x 30000 needs 900,000,000 bytes, more than the 805,306,368
    // of the 768 MiB group; 65000 x 65000 needs over 4 GB.
    WriteBytes(src + "/huge65000.jpg", ClaimingDimensions(65000, 65000));
    WriteBytes(src + "/huge30000.jpg", ClaimingDimensions(30000, 30000));
    WritePhoto(src + "/good.jpg", 64, 48);
    const MemoryCgroup cgroup(768ull << 20);
    // Without a cgroup the address-space limit is the budget's source; it
    // proves the budget, not the absence of an OOM kill.
    const std::vector<std::string> command =
        cgroup.Ok() ? cgroup.Wrap(Command({src, dst}))
                    : Command({src, dst}, {"/usr/bin/prlimit", "--as=1073741824", "--"});
    // Tells in the log which of the two limits this run was tested under.
    if (!cgroup.Ok())
        std::fprintf(stderr, "no memory cgroup (%s): prlimit --as\n", cgroup.Why().c_str());
    const ProgramResult run = RunProgram(command);
    EXPECT_EQ(run.status, 1) << run.err;  // 137 would be the OOM killer
    EXPECT_NE(run.out.find("3개의 파일중 1개 처리함"), std::string::npos) << run.out;
    EXPECT_EQ(ReadBytes(dst + "/good.jpg"), FreshEncoding(src + "/good.jpg", 80));
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, AResizeTargetBeyondTheBudgetFailsThatFile) {
    WritePhoto(src + "/small.jpg", 64, 48);
    // The source is tiny and only the target is large: 64 x 48 scaled to a width of 100000 is
    // 100000 x 75000, or 7.5 billion pixels.
    const ProgramResult huge = RunProgram(Command({"--resize", "100000", src, dst}));
    EXPECT_EQ(huge.status, 1) << huge.err;
    EXPECT_NE(huge.out.find("1개의 파일중 하나도 처리 못함!"), std::string::npos) << huge.out;
    EXPECT_FALSE(FileExists(dst + "/small.jpg"));

    // 20000 x 15000 fits an ordinary machine but not a cgroup of 512 MB,
    // where an allocation that returns would be killed later.
    const MemoryCgroup cgroup(512ull << 20);
    // The skip leaves the test here, so the checks above have run on any machine, while the
    // limited run and the leftover check need the cgroup.
    if (!cgroup.Ok()) GTEST_SKIP() << cgroup.Why();
    const ProgramResult limited = RunProgram(cgroup.Wrap(Command({"--resize", "20000", src, dst})));
    EXPECT_EQ(limited.status, 1) << limited.err;
    EXPECT_FALSE(FileExists(dst + "/small.jpg"));
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, KilledRunsLeaveNoTemporaryFolderAfterTheNextRun) {
    for (int i = 0; i < 3; ++i)
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 1600, 1200, i + 1);
    // A fixed seed gives the same series of delays in each execution of the test.
    std::mt19937 random(12345);
    for (int kill = 0; kill < 20; ++kill) {
        BackgroundProgram run(Direct({src, dst}));
        // 0 to 59 ms, so that the kills fall at different points of a run, from its start-up
        // onward.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        run.Signal(SIGKILL);
        // Waits for the killed process to be gone, so that the next run meets a dead owner's files
        // and not those of a run still ending.
        run.Wait();
    }
    std::vector<std::string> keep = {"korvane-test-1-abcdef"};  // not a run's folder
    // The name shares the korvane- prefix, so the last check proves two things at once: the killed
    // runs' folders are gone, and a folder that merely looks similar was spared.
    MakeDir(tmp + "/" + keep[0]);
    TempDir other;
    WritePhoto(other / "one.jpg", 32, 32);
    const ProgramResult last = RunProgram(Command({other.path(), dst}));
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(Named(tmp, "korvane-"), keep);
}

TEST_F(SafetyCommandTest, SigtermStopsAfterTheCurrentFileAndCleansUp) {
    for (int i = 0; i < 10; ++i)
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 1600, 1200, i + 1);
    // One file in flight, so that files are left when the signal comes.
    BackgroundProgram run(Direct({"-j", "1", src, dst}));
    // An entry in dst shows that the run is at work; a signal sent at once could arrive before the
    // program had begun.
    while (ListTree(dst).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.Signal(SIGTERM);
    const ProgramResult result = run.Wait();
    // The status is 130 for SIGTERM too, not the 143 that a shell would show for a process killed
    // by it.
    EXPECT_EQ(result.status, 130);  // a stopped run
    // How many files were done depends on timing, so only the total is matched.
    EXPECT_NE(result.out.find("10개의 파일중 "), std::string::npos) << result.out;
    EXPECT_LT(ListTree(dst).size(), 10u);
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, ASecondInterruptStillRemovesTheRunsFiles) {
    // Each result replaces an earlier file, so it takes a staging name before
    // its rename; the first rename is held until the program ends, so that
    // staging file exists when both signals come, however busy the machine is.
    // One worker: a second one could be between linking a staging name and
    // registering it for removal when the second signal comes (a later run
    // removes such a file).
    for (int i = 0; i < 4; ++i) {
        WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 320, 240, i + 1);
        WriteText(dst + "/p" + std::to_string(i) + ".jpg", "an earlier result");
    }
    TempDir hold;
    // The address sanitizer insists on being the first library loaded, which the preloaded shim
    // prevents; the ASAN option turns that check off.
    BackgroundProgram run({"/usr/bin/env", std::string("LD_PRELOAD=") + KORVANE_HOLD_SHIM,
                           "KORVANE_HOLD_RENAME=1", "KORVANE_HOLD_DIR=" + hold.path(),
                           "ASAN_OPTIONS=verify_asan_link_order=0", "TMPDIR=" + tmp,
                           KorvaneBatchPath(), "-j", "1", src, dst});
    ASSERT_TRUE(WaitForHold(hold.path(), 1));
    run.Signal(SIGINT);
    // A standard signal is not queued: a second SIGINT sent while the first is still pending would
    // merge with it, and the program would see one interrupt.
    ASSERT_TRUE(run.WaitUntilDelivered(SIGINT));
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    // The held rename is never released here, so it is the second interrupt that has to end the
    // run.
    EXPECT_EQ(result.status, 128 + SIGINT);
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, AFileSizeLimitFailsTheBigFilesOnly) {
    WritePhoto(src + "/big1.jpg", 2400, 1800, 1);
    WritePhoto(src + "/big2.jpg", 2400, 1800, 2);
    WritePhoto(src + "/small.jpg", 64, 48, 3);
    // A write past the file size limit raises SIGXFSZ, which kills by default. The photos were
    // written by the test itself, outside the limit.
    const ProgramResult run =
        RunProgram(Command({src, dst}, {"/usr/bin/prlimit", "--fsize=100000", "--"}));
    EXPECT_EQ(run.status, 1) << run.err;  // 153: killed by SIGXFSZ
    EXPECT_NE(run.out.find("3개의 파일중 1개 처리함"), std::string::npos) << run.out;
    // The exact list also rules out a cut-off result under a big file's name.
    EXPECT_EQ(ListTree(dst), std::vector<std::string>{"small.jpg"});
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, PlantedLinksInTheResultFolderAreNeverFollowed) {
    WritePhoto(src + "/a.jpg", 64, 48, 1);
    WritePhoto(src + "/b.jpg", 64, 48, 2);
    TempDir secret;  // root's, mode 0700
    // The text serves as a marker: a write through one of the links would change it.
    WriteText(secret / "passwd", "root:x:0:0");
    for (const char* name : {"a.jpg.korvane-part", ".korvane-part", ".korvane-aaaaaaaa"})
        ASSERT_EQ(symlink((secret / "passwd").c_str(), (dst + "/" + name).c_str()), 0);
    const ProgramResult run = RunProgram(Command({src, dst}));
    EXPECT_EQ(run.status, 0) << run.err;
    const Bytes secretBytes = ReadBytes(secret / "passwd");
    EXPECT_EQ(std::string(secretBytes.begin(), secretBytes.end()), "root:x:0:0");
    // The links themselves must also survive, neither replaced nor removed. The last one starts
    // with .korvane-, so ExpectNoLeftovers would count it and is not called here.
    for (const char* name : {"a.jpg.korvane-part", ".korvane-part", ".korvane-aaaaaaaa"})
        EXPECT_EQ(fs::read_symlink(dst + "/" + name), secret / "passwd") << name;
    EXPECT_EQ(ReadBytes(dst + "/a.jpg"), FreshEncoding(src + "/a.jpg", 80));
}

TEST_F(SafetyCommandTest, NamesUpToTheLongestTheFolderTakesWork) {
    // Linux file systems commonly allow 255 bytes in a name. Four go to .jpg, so the stems have
    // 239 to 251 letters. A temporary name made by adding 13 bytes, such as .korvane-part, would
    // be too long from 243 on.
    for (size_t length = 243; length <= 255; ++length)
        WritePhoto(src + "/" + std::string(length - 4, 'n') + ".jpg", 16, 16, length);
    const ProgramResult run = RunProgram(Command({src, dst}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("13개의 파일 전부 처리 완료!"), std::string::npos) << run.out;
    EXPECT_EQ(ListTree(dst).size(), 13u);
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, InPlaceResultsKeepPermissionsOwnerAndGroup) {
    struct Case {
        const char* name;
        mode_t mode;
    };
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    for (const Case c : {Case{"private.jpg", 0600}, Case{"shared.jpg", 0640}}) {
        WritePhoto(src + "/" + c.name, 64, 48);
        ASSERT_EQ(chmod((src + "/" + c.name).c_str(), c.mode), 0);
        // Giving a file to another user needs root, so the test fails here for an ordinary user.
        ASSERT_EQ(chown((src + "/" + c.name).c_str(), nobody, nogroup), 0);
    }
    // Taken before the run, because the run replaces the source; afterwards this would encode the
    // result a second time.
    const Bytes fresh = FreshEncoding(src + "/private.jpg", 80);
    const ProgramResult run = RunProgram(Command({"--in-place", src, src}));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const Case c : {Case{"private.jpg", 0600}, Case{"shared.jpg", 0640}}) {
        SCOPED_TRACE(c.name);
        struct stat st;
        ASSERT_EQ(stat((src + "/" + c.name).c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nogroup);
    }
    EXPECT_EQ(ReadBytes(src + "/private.jpg"), fresh);
}

TEST_F(SafetyCommandTest, AnotherUserRunsOnItsOwnFolder) {
    WritePhoto(src + "/mine.jpg", 64, 48);
    ASSERT_EQ(chmod((src + "/mine.jpg").c_str(), 0600), 0);
    // The folders are handed over as well, since the run must create entries in dst and tmp as
    // that user.
    for (const std::string& path : {dir.path(), src, dst, tmp, src + "/mine.jpg"})
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // setpriv comes first, so timeout and env already run as nobody, and clearing the groups takes
    // away root's supplementary ones.
    const ProgramResult run = RunProgram(Command(
        {src, dst}, {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}));
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(stat((dst + "/mine.jpg").c_str(), &st), 0);
    // The result is a new file in another folder, yet it has the source's 0600 and not a mode set
    // by the umask.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 65534u);
    ExpectNoLeftovers();
}

TEST_F(SafetyCommandTest, KilledInPlaceRunsLeaveEachFileOldOrNew) {
    constexpr int kFiles = 8;
    // Both allowed states of each file are recorded before the first run touches it.
    std::vector<Bytes> old, fresh;
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = src + "/p" + std::to_string(i) + ".jpg";
        WritePhoto(path, 800, 600, i + 1);
        old.push_back(ReadBytes(path));
        fresh.push_back(FreshEncoding(path, 80));
    }
    std::mt19937 random(777);
    for (int kill = 0; kill < 6; ++kill) {
        BackgroundProgram run(Direct({"--in-place", src, src}));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        run.Signal(SIGKILL);
        run.Wait();
        // The sources are not restored between rounds, so later runs also meet files that were
        // already replaced; those too must still be one of the two recorded states.
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(i);
            const Bytes now = ReadBytes(src + "/p" + std::to_string(i) + ".jpg");
            // A truncated or half-written file equals neither version. The plain comparison also
            // keeps whole pictures out of the failure message.
            EXPECT_TRUE(now == old[i] || now == fresh[i]);
        }
    }
}

}  // namespace
