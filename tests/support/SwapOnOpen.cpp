// Preloaded into a program (LD_PRELOAD) to make a race deterministic: the
// first time the program opens a file or folder (open, openat, opendir)
// whose last path component is SWAP_ON_OPEN_NAME, after letting
// SWAP_ON_OPEN_SKIP such opens pass (0 unless set), the command in
// SWAP_ON_OPEN_COMMAND (run by /bin/sh, without the preload) is run to its
// end before the open goes on. A walk lists entries with stat, never open,
// so this is the moment after the listing and before the entry is opened.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::atomic<bool> g_done{false};
std::atomic<int> g_seen{0};

void SwapIfNamed(const char* path) {
    const char* name = std::getenv("SWAP_ON_OPEN_NAME");
    const char* command = std::getenv("SWAP_ON_OPEN_COMMAND");
    if (!name || !command || !path || g_done.load()) return;
    std::string last = path;  // the last component, trailing slashes aside
    while (last.size() > 1 && last.back() == '/')
        last.pop_back();
    last = last.substr(last.rfind('/') == std::string::npos ? 0 : last.rfind('/') + 1);
    if (last != name) return;
    const char* skip = std::getenv("SWAP_ON_OPEN_SKIP");
    if (g_seen.fetch_add(1) < (skip ? std::atoi(skip) : 0)) return;
    if (g_done.exchange(true)) return;
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) env.push_back(*entry);
    env.push_back(nullptr);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    std::string text = command;
    char* argv[] = {sh, dashC, text.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, sh, nullptr, nullptr, argv, env.data()) != 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
}

}  // namespace

bool RefuseOpen(int, const char* path, int) {
    SwapIfNamed(path);
    return false;
}

#include "tests/support/OpenInterposer.h"

extern "C" DIR* opendir(const char* path) {
    SwapIfNamed(path);
    static const auto next = reinterpret_cast<DIR* (*)(const char*)>(dlsym(RTLD_NEXT, "opendir"));
    return next(path);
}
