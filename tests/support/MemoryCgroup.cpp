/*
 * Makes a child cgroup with a memory limit and builds the shell command that starts a program in
 * it. The constructor finds the test's own cgroup, makes a folder below it and writes the limit.
 * m_folder is set only after that, so an early return leaves it empty with the reason in m_why.
 * The kernel refuses to remove a cgroup that still has processes, so wrapped programs must have
 * ended before the destructor runs.
 */
#include "tests/support/MemoryCgroup.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing here brings a write that the kernel refuses into the stream's state before it is
    // tested.
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace

MemoryCgroup::MemoryCgroup(unsigned long long limitBytes) {
    std::ifstream self("/proc/self/cgroup");
    std::string line;
    std::string folder;
    std::string limitFile;
    while (std::getline(self, line)) {
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers == "memory") {
            folder = "/sys/fs/cgroup/memory" + path;
            limitFile = "memory.limit_in_bytes";
            break;
        }
        // A v2 line looks like "0::/path". There is no break, so a v1 memory line further down
        // still takes over.
        if (controllers.empty() && line.compare(0, 2, "0:") == 0) {
            folder = "/sys/fs/cgroup" + path;
            limitFile = "memory.max";
        }
    }
    if (folder.empty()) {
        m_why = "no memory cgroup";
        return;
    }
    const std::string child =
        folder + (folder.back() == '/' ? "" : "/") + "korvane-test-" + std::to_string(getpid());
    if (mkdir(child.c_str(), 0755) != 0) {
        m_why = "cannot make a cgroup under " + folder;
        return;
    }
    if (!WriteFile(child + "/" + limitFile, std::to_string(limitBytes))) {
        rmdir(child.c_str());
        m_why = "cannot set " + limitFile;
        return;
    }
    // The result is not checked, so a cgroup without this file still counts as made.
    WriteFile(child + "/memory.swap.max", "0");  // v2: no escape into swap
    m_folder = child;
}

MemoryCgroup::~MemoryCgroup() {
    if (!m_folder.empty()) rmdir(m_folder.c_str());
}

std::vector<std::string> MemoryCgroup::Wrap(const std::vector<std::string>& args) const {
    // The shell enters its own pid and then execs, so the program keeps that pid and starts under
    // the limit. The last "sh" fills $0, which leaves args whole in "$@".
    std::vector<std::string> wrapped = {
        "/bin/sh", "-c", "echo $$ > " + m_folder + "/cgroup.procs && exec \"$@\"", "sh"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}
