// korvane-batch where the world around the run is hostile or careless: the
// report file planted as a link, locked by another user or a FIFO; a TMPDIR
// that cannot be written; names that drive the terminal; a reader that goes
// away; descriptors 0, 1 and 2 closed.
#include "tests/support/FreshEncoding.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// Fails a test that hangs instead of letting it block the suite; not a
// speed check.
constexpr const char* kWatchdogSeconds = "300";

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Named(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// A program whose stdout and stderr go into one pipe that the test reads
// (or stops reading) itself; stdin is /dev/null.
class PipedProgram {
public:
    explicit PipedProgram(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            Exec(args);
        }
        close(fds[1]);
        m_read = fds[0];
    }
    ~PipedProgram() {
        CloseReader();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    // Blocks until a whole line has come (or the pipe ends); the line
    // without its '\n'.
    std::string ReadLine() {
        std::string line;
        char c;
        while (read(m_read, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void ReadToEnd() {
        char buffer[4096];
        while (read(m_read, buffer, sizeof buffer) > 0) {
        }
    }
    // The reader goes away, as `| head -1` does after its line.
    void CloseReader() {
        if (m_read >= 0) close(m_read);
        m_read = -1;
    }
    int Wait() {
        int raw = 0;
        waitpid(m_pid, &raw, 0);
        m_pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    [[noreturn]] static void Exec(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

private:
    pid_t m_pid = -1;
    int m_read = -1;
};

// Runs the program with the given standard descriptors closed and the others
// on /dev/null; returns its status.
int RunWithClosed(const std::vector<std::string>& args, const std::vector<int>& closed) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
        if (null > 2) close(null);
        for (const int fd : closed)
            close(fd);
        PipedProgram::Exec(args);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

class HostileSetupTest : public testing::Test {
protected:
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    std::string tmp = dir / "tmp";  // the runs' TMPDIR
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
        MakeDir(tmp);
    }
    // korvane-batch in English with TMPDIR set, under a watchdog.
    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {"/usr/bin/timeout", kWatchdogSeconds,
                                            "/usr/bin/env",     "LC_ALL=en_US.UTF-8",
                                            "TMPDIR=" + tmp,    KorvaneBatchPath()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    // The same without the watchdog, for runs that the test signals itself.
    std::vector<std::string> Direct(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {"/usr/bin/env", "LC_ALL=en_US.UTF-8", "TMPDIR=" + tmp,
                                            KorvaneBatchPath()};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    void WritePhotos(int count) const {
        for (int i = 0; i < count; ++i)
            WritePhoto(src + "/p" + std::to_string(i) + ".jpg", 64, 48, i + 1);
    }
};

// --- the report file

// A report at a planted link (to a root-only file), at a dangling link, at
// a photograph, at a result's name, at a file with a second name or of
// another user: refused before any file is read, with exit status 2, and
// every file stays as it was (a dangling link's target is not created).
TEST_F(HostileSetupTest, AReportThatIsNoReportOfOursIsRefusedUpFront) {
    WritePhotos(2);
    TempDir secret;  // root's, mode 0700
    WriteText(secret / "shadow", "root:$6$secret");
    ASSERT_EQ(chmod((secret / "shadow").c_str(), 0600), 0);
    ASSERT_EQ(symlink((secret / "shadow").c_str(), (dir / "planted.jsonl").c_str()), 0);
    ASSERT_EQ(symlink((secret / "new.jsonl").c_str(), (dir / "dangling.jsonl").c_str()), 0);
    WritePhoto(dir / "elsewhere.jpg", 32, 32);
    ASSERT_EQ(rename((dir / "elsewhere.jpg").c_str(), (dir / "picture.jsonl").c_str()), 0);
    WriteText(dir / "linked.jsonl", "");
    ASSERT_EQ(link((dir / "linked.jsonl").c_str(), (secret / "second-name").c_str()), 0);
    WriteText(dir / "theirs.jsonl", "");
    ASSERT_EQ(chown((dir / "theirs.jsonl").c_str(), 65534, 65534), 0);
    const struct {
        std::string report;
        const char* reason;
    } cases[] = {
        {dir / "planted.jsonl", "it is a symbolic link"},
        {dir / "dangling.jsonl", "it is a symbolic link"},
        {src + "/p0.jpg", "a JPEG file name in the source or result tree"},
        {dst + "/p1.jpg", "a JPEG file name in the source or result tree"},
        {dir / "picture.jsonl", "it is a JPEG picture"},
        {dir / "linked.jsonl", "it has other names (hard links)"},
        {dir / "theirs.jsonl", "it belongs to another user"},
    };
    std::map<std::string, Bytes> before;
    for (const std::string& path : {secret / "shadow", src + "/p0.jpg", dir / "picture.jsonl",
                                    dir / "linked.jsonl", dir / "theirs.jsonl"})
        before[path] = ReadBytes(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const ProgramResult run = RunProgram(Command({"-r", "--report", c.report, src, dst}));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("cannot open the report"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(ListTree(dst), std::vector<std::string>{}) << "the run started";
    }
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(ReadBytes(path), bytes) << path;
    EXPECT_FALSE(FileExists(secret / "new.jsonl"));
    EXPECT_FALSE(FileExists(dst + "/p1.jpg"));
}

// A new report is the running user's, with mode 0644 less the umask; one
// among the results under a name that is no result's is fine.
TEST_F(HostileSetupTest, ANewReportIsMadeByTheRunningUserWithTheUmask) {
    WritePhotos(2);
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE(mask);
        const std::string report = dst + "/report-" + std::to_string(mask) + ".jsonl";
        const mode_t old = umask(mask);
        const ProgramResult run = RunProgram(Command({"--report", report, src, dst}));
        umask(old);
        EXPECT_EQ(run.status, 0) << run.err;
        struct stat st;
        ASSERT_EQ(lstat(report.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
        EXPECT_EQ(st.st_uid, geteuid());
    }
}

// Another user who can read the report takes a shared or an exclusive
// flock on it before the run: the run neither waits nor stalls.
TEST_F(HostileSetupTest, AnotherUsersLockOnTheReportDoesNotStallTheRun) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to act as nobody";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    WritePhotos(3);
    const std::string report = dir / "report.jsonl";
    WriteText(report, "");
    ASSERT_EQ(chmod(report.c_str(), 0644), 0);
    for (const char* mode : {"--shared", "--exclusive"}) {
        SCOPED_TRACE(mode);
        // flock holds the lock for as long as its command runs, until the
        // test ends that; "locked PID" says that it has it, and which
        // process to end.
        PipedProgram holder({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                             "--clear-groups", "--", "/usr/bin/flock", "--close", mode, report,
                             "-c", "echo locked $$; exec sleep infinity"});
        const std::string said = holder.ReadLine();
        ASSERT_EQ(said.rfind("locked ", 0), 0u) << said;
        const ProgramResult run = RunProgram(Command({"--report", report, src, dst}));
        EXPECT_EQ(run.status, 0) << run.err;
        kill(std::stoi(said.substr(7)), SIGKILL);
        holder.Wait();
    }
    size_t lines = 0;
    for (const char c : Text(ReadBytes(report)))
        lines += c == '\n';
    EXPECT_EQ(lines, 6u);
}

// A FIFO that nobody reads as the report is refused at once, before any
// file is written (so nothing fills it and hangs).
TEST_F(HostileSetupTest, AFifoAsTheReportIsRefusedWithoutHanging) {
    WritePhotos(3);
    const std::string fifo = dir / "report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const ProgramResult run = RunProgram(Command({"--report", fifo, src, dst}));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(ListTree(dst), std::vector<std::string>{});
}

// --- no temporary folder

// A run makes nothing outside its result tree: as another user, with a
// TMPDIR that user cannot write (root's, mode 0755) or one that does not
// exist, it runs as anywhere else, and nothing appears in TMPDIR.
TEST_F(HostileSetupTest, ARunNeedsNoTemporaryFolder) {
    if (!CanRunAsNobody()) GTEST_SKIP() << "needs root and setpriv to act as nobody";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(src.c_str(), 0755), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    ASSERT_EQ(chown(dst.c_str(), 65534, 65534), 0);
    WritePhotos(3);
    for (const std::string& tmpdir : {tmp, dir / "missing"}) {
        SCOPED_TRACE(tmpdir);
        const ProgramResult run =
            RunAsNobody({"/usr/bin/timeout", kWatchdogSeconds, "/usr/bin/env", "LC_ALL=en_US.UTF-8",
                         "TMPDIR=" + tmpdir, KorvaneBatchPath(), src, dst});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "All 3 files processed!\n") << run.err;
        EXPECT_EQ(ListTree(dst), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg"}));
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_FALSE(fs::exists(dir / "missing"));
        for (const std::string& name : ListTree(dst))
            fs::remove(dst + "/" + name);
    }
}

// --- what reaches the terminal

// Names that hold an ESC sequence (set the title, clear the screen), a CR
// or a line feed: the failure lines show them escaped, as ls does, both on
// a pipe and on a terminal (where only the progress line's own "\r\e[K"
// remain); the report keeps their exact bytes.
TEST_F(HostileSetupTest, ControlCharactersInNamesAreShownEscaped) {
    WritePhotos(1);
    const std::map<std::string, std::string> shown = {
        {"\x1b]0;PWNED\x07\x1b[2J.jpg", "\\e]0;PWNED\\a\\e[2J.jpg"},
        {"line\roverwritten.jpg", "line\\roverwritten.jpg"},
        {"two\nlines.jpg", "two\\nlines.jpg"},
        {"\xc2\x9b"
         "2J.jpg",
         "\\xC2\\x9B2J.jpg"},
    };
    for (const auto& [name, escaped] : shown)
        WriteText(src + "/" + name, "not a picture");
    const std::string report = dir / "report.jsonl";

    const ProgramResult run = RunProgram(Command({"--report", report, src, dst}));
    EXPECT_EQ(run.status, 1);
    for (const char control : {'\x1b', '\x07', '\r'})
        EXPECT_EQ(run.err.find(control), std::string::npos) << int(control) << ": " << run.err;
    // One line for each name: none was broken by its line feed or CR.
    size_t failureLines = 0;
    for (size_t at = 0; (at = run.err.find("\n" + src + "/", at)) != std::string::npos; ++at)
        ++failureLines;
    failureLines += run.err.rfind(src + "/", 0) == 0;
    EXPECT_EQ(failureLines, 4u) << run.err;
    for (const auto& [name, escaped] : shown)
        EXPECT_NE(run.err.find(src + "/" + escaped + ": Not a JPEG file"), std::string::npos)
            << escaped << " in " << run.err;

    std::map<std::string, bool> named;
    for (const std::string& line : [&] {
             std::vector<std::string> lines;
             std::string all = Text(ReadBytes(report));
             for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos;
                  start = end + 1)
                 lines.push_back(all.substr(start, end - start));
             return lines;
         }()) {
        const Json record = Json::parse(line);
        std::string path = record["path"];
        if (record.contains("path_bytes")) {
            path.clear();
            const std::string hex = record["path_bytes"];
            for (size_t i = 0; i < hex.size(); i += 2)
                path += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        named[path] = true;
    }
    for (const auto& [name, escaped] : shown)
        EXPECT_TRUE(named.count(name)) << escaped;

    MakeDir(dir / "dst2");
    int status = 0;
    std::string screen = RunOnTerminal(Command({src, dir / "dst2"}), status);
    EXPECT_EQ(status, 1) << screen;
    for (size_t at; (at = screen.find("\x1b[K")) != std::string::npos;)
        screen.erase(at, 3);
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
    EXPECT_NE(screen.find("\\e]0;PWNED\\a\\e[2J.jpg"), std::string::npos) << screen;
}

// --- standard descriptors and pipes

// `korvane-batch ... 2>&1 | head -1`: the reader goes away at once or after
// the first line. Every file is still done, the exit status is the one of
// a run without the pipe, and the temporary folder goes.
TEST_F(HostileSetupTest, AReaderThatGoesAwayStopsOnlyTheMessages) {
    WritePhotos(6);
    for (int i = 0; i < 40; ++i)
        WriteText(src + "/bad" + std::to_string(i) + ".jpg", "not a picture");
    const std::string plain = dir / "plain";
    MakeDir(plain);
    const ProgramResult reference = RunProgram(Command({src, plain}));
    ASSERT_EQ(reference.status, 1) << reference.err;

    for (const bool readsOneLine : {false, true}) {
        SCOPED_TRACE(readsOneLine ? "reads one line" : "reads nothing");
        const std::string out = dir / (readsOneLine ? "one-line" : "nothing");
        MakeDir(out);
        PipedProgram run(Direct({"-j", "2", src, out}));
        if (readsOneLine) {
            EXPECT_FALSE(run.ReadLine().empty());
        }
        run.CloseReader();
        EXPECT_EQ(run.Wait(), reference.status);
        for (int i = 0; i < 6; ++i) {
            const std::string name = "/p" + std::to_string(i) + ".jpg";
            EXPECT_EQ(ReadBytes(out + name), ReadBytes(plain + name)) << name;
        }
        EXPECT_EQ(Named(tmp, "korvane-"), std::vector<std::string>{});
    }
}

// stdout, stderr or all three closed: no report, lock or result gets
// descriptor 0, 1 or 2, so the report holds only its records and the
// results only their pictures; the exit status is as usual.
TEST_F(HostileSetupTest, ClosedStandardDescriptorsAreNeverUsedForFiles) {
    WritePhotos(5);
    WriteText(src + "/bad.jpg", "not a picture");
    const std::string plain = dir / "plain";
    MakeDir(plain);
    ASSERT_EQ(RunProgram(Command({src, plain})).status, 1);
    const struct {
        const char* name;
        std::vector<int> closed;
    } cases[] = {
        {"stdout", {1}},
        {"stderr", {2}},
        {"all three", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / ("out-" + std::to_string(c.closed.front()) + "-" +
                                       std::to_string(c.closed.size()));
        MakeDir(out);
        const std::string report = out + ".jsonl";
        EXPECT_EQ(RunWithClosed(Command({"--report", report, src, out}), c.closed), 1);
        size_t records = 0;
        const std::string all = Text(ReadBytes(report));
        for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos;
             start = end + 1, ++records)
            EXPECT_FALSE(Json::parse(all.substr(start, end - start), nullptr, false).is_discarded())
                << all;
        EXPECT_EQ(records, 6u) << all;
        for (int i = 0; i < 5; ++i) {
            const std::string name = "/p" + std::to_string(i) + ".jpg";
            EXPECT_EQ(ReadBytes(out + name), ReadBytes(plain + name)) << name;
        }
        EXPECT_EQ(Named(tmp, "korvane-"), std::vector<std::string>{});
    }
}

}  // namespace
