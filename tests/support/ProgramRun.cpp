/*
 * Runs programs for the tests by fork and execv and hands back their exit status and what they
 * wrote. Output goes to temporary files, so a background program cannot stall on a full pipe and
 * its output can be read while it runs. Wait reaps the child and only then reads those files; the
 * destructor kills a child not yet waited for and deletes them. Separate paths serve a
 * pseudo-terminal, read live through its master side, and a peak memory measurement.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/TestFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The argument vector for execv, made before the fork: the child of a
// process with other threads may only make async-signal-safe calls until it
// execs (a malloc there can wait for ever on a lock another thread held).
std::vector<char*> ArgumentVector(const std::vector<std::string>& args) {
    // The pointers borrow from args, which must stay alive and unchanged until the exec.
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

[[noreturn]] void ExecOrExit(const std::vector<char*>& argv) {
    // execv does not search PATH, so the first argument must be the program's path. It returns
    // only on failure; _exit then ends the child without running the exit handlers or flushing the
    // stdio buffers copied from the parent.
    execv(argv[0], argv.data());
    _exit(127);
}

int SpawnWithFiles(const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath) {
    const std::vector<char*> argv = ArgumentVector(args);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        ExecOrExit(argv);
    }
    return pid;
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string FreshOutputPath(const char* what) {
    std::string pattern = std::string("/tmp/korvane-run-") + what + "-XXXXXX";
    // mkstemp replaces the X's in place and creates the file, which reserves the name; the child
    // later reopens it by path.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args)
    : m_outPath(FreshOutputPath("out")), m_errPath(FreshOutputPath("err")) {
    m_pid = SpawnWithFiles(args, m_outPath, m_errPath);
}

BackgroundProgram::~BackgroundProgram() {
    // Wait sets m_pid to -1, so a reaped child is not signalled again; kill would take -1 as every
    // process it may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
}

void BackgroundProgram::Signal(int signal) const {
    // Call this before Wait, while m_pid still names the child.
    kill(m_pid, signal);
}

bool BackgroundProgram::WaitUntilNotCaught(int signal) const {
    const std::string statusPath = "/proc/" + std::to_string(m_pid) + "/status";
    for (int i = 0; i < 5000; ++i) {
        std::ifstream status(statusPath);
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            // The mask is hexadecimal with signal n at bit n - 1: SIGTERM, 15, is 0x4000.
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            if (!(caught & (1ull << (signal - 1)))) return true;
        }
        // 5000 rounds of at least 1 ms give the program about five seconds or more before the
        // answer is false.
        usleep(1000);
    }
    return false;
}

bool BackgroundProgram::WaitUntilDelivered(int signal) const {
    const std::string statusPath = "/proc/" + std::to_string(m_pid) + "/status";
    for (int i = 0; i < 5000; ++i) {
        std::ifstream status(statusPath);
        std::string line;
        bool pending = false;
        while (std::getline(status, line)) {
            // SigPnd holds signals pending for the thread, ShdPnd those for the whole process,
            // where kill puts them; both must be clear.
            if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            pending = pending || (mask & (1ull << (signal - 1)));
        }
        if (!pending) return true;
        usleep(1000);
    }
    return false;
}

ProgramResult BackgroundProgram::Wait() {
    int status = 0;
    // The child must have ended before the files are read, or the output could be cut short.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    ProgramResult result;
    // A program ended by SIGKILL, signal 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(m_outPath);
    result.err = ReadText(m_errPath);
    return result;
}

ProgramResult RunProgram(const std::vector<std::string>& args) {
    // The temporary lives to the end of the statement, so the files are read before its destructor
    // deletes them.
    return BackgroundProgram(args).Wait();
}

std::string KorvaneBatchPath() {
    return std::string(KORVANE_BINARY_DIR) + "/cli/korvane-batch";
}

std::string RunOnTerminal(const std::vector<std::string>& args, int& status) {
    return RunOnTerminal(args, status, [](const std::string&) {});
}

std::string RunOnTerminal(const std::vector<std::string>& args, int& status,
                          const std::function<void(const std::string& screen)>& onScreen) {
    int master = -1;
    const std::vector<char*> argv = ArgumentVector(args);
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) ExecOrExit(argv);
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        // A silent second calls onScreen with unchanged text; a hang-up also wakes poll, and the
        // read then ends the loop.
        if (poll(&ready, 1, 1000) == 0) {
            onScreen(text);
            continue;
        }
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has closed the terminal
        text.append(buffer, static_cast<size_t>(n));
        onScreen(text);
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    // Unlike Wait, a death by signal gives -1 here.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return text;
}

long PeakResidentKiB(const std::vector<std::string>& args, int& status) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int raw = 0;
    rusage usage{};
    // wait4 reports the usage of this child, not a maximum over earlier ones. On failure status is
    // left untouched.
    if (pid < 0 || wait4(pid, &raw, 0, &usage) != pid) return -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return usage.ru_maxrss;
}
