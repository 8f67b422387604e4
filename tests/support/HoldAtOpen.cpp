// Preloaded into korvane-batch (LD_PRELOAD) by scripts/slurm-smoke: holds
// the program at the open of the KORVANE_HOLD_AT-th distinct JPEG file it
// reads below the folder KORVANE_HOLD_TREE until the program has been sent
// SIGTERM, and makes the file KORVANE_HOLD_MARK when it starts to wait. So a
// task cancelled once the mark is there is always cancelled part-way, with
// files done and files left, however fast the machine is. Every other open
// goes to the C library at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace {

std::atomic<bool> g_termSeen{false};
struct sigaction g_theirs {};

void OnTerm(int signal, siginfo_t* info, void* context) {
    g_termSeen = true;
    if (g_theirs.sa_flags & SA_SIGINFO)
        g_theirs.sa_sigaction(signal, info, context);
    else if (g_theirs.sa_handler != SIG_DFL && g_theirs.sa_handler != SIG_IGN)
        g_theirs.sa_handler(signal);
}

// The path an open names, made absolute for a descriptor-relative one.
std::string FullPath(int dirfd, const char* path) {
    if (path[0] == '/' || dirfd == AT_FDCWD) return path;
    char link[64], folder[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t length = readlink(link, folder, sizeof folder - 1);
    if (length <= 0) return path;
    return std::string(folder, static_cast<size_t>(length)) + "/" + path;
}

bool IsJpegName(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string suffix = path.substr(dot + 1);
    for (char& c : suffix)
        c = static_cast<char>(c | 0x20);
    return suffix == "jpg" || suffix == "jpeg";
}

// Holds the open of the at-th distinct JPEG file below the tree, the
// folders' own opens not counted.
void HoldIfDue(int dirfd, const char* path, int flags) {
    static const char* tree = std::getenv("KORVANE_HOLD_TREE");
    static const int at = [] {
        const char* value = std::getenv("KORVANE_HOLD_AT");
        return value ? std::atoi(value) : 0;
    }();
    if (!tree || at <= 0 || !path || (flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY))
        return;
    const std::string full = FullPath(dirfd, path);
    if (!IsJpegName(full)) return;
    const size_t prefix = std::strlen(tree);
    if (full.compare(0, prefix, tree) != 0 || full.size() <= prefix || full[prefix] != '/') return;
    static std::mutex lock;
    static std::set<std::string> seen;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!seen.insert(full).second || static_cast<int>(seen.size()) != at) return;
    }
    if (const char* mark = std::getenv("KORVANE_HOLD_MARK")) {
        const int fd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (fd >= 0) ::close(fd);
    }
    const timespec pause{0, 10'000'000};
    while (!g_termSeen)
        nanosleep(&pause, nullptr);
}

using SigAction = int (*)(int, const struct sigaction*, struct sigaction*);

}  // namespace

// The program's SIGTERM handler is installed behind one that notes the signal.
extern "C" int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    static const auto next = reinterpret_cast<SigAction>(dlsym(RTLD_NEXT, "sigaction"));
    if (signal != SIGTERM || !action) return next(signal, action, old);
    struct sigaction mine = *action;
    g_theirs = *action;
    mine.sa_flags |= SA_SIGINFO;
    mine.sa_sigaction = OnTerm;
    return next(signal, &mine, old);
}

bool RefuseOpen(int folder, const char* path, int flags) {
    HoldIfDue(folder, path, flags);
    return false;
}

#include "tests/support/OpenInterposer.h"
