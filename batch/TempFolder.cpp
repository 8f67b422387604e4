#include "batch/TempFolder.h"

#include "batch/BatchPaths.h"
#include "batch/RemovalRegistry.h"
#include "i18n/Messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvane {

namespace {

constexpr const char* kPrefix = "korvane-";

std::string SystemTempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

// The pid in "korvane-<pid>-XXXXXX", or 0 when the name is not of that form.
pid_t OwnerPid(const std::string& name) {
    const size_t prefix = std::strlen(kPrefix);
    if (name.compare(0, prefix, kPrefix) != 0) return 0;
    size_t pos = prefix;
    long long pid = 0;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && pid < 1ll << 31)
        pid = pid * 10 + (name[pos++] - '0');
    if (pos == prefix || pos >= name.size() || name[pos] != '-' || name.size() - pos - 1 != 6)
        return 0;
    return static_cast<pid_t>(pid);
}

bool IsStale(const std::string& folder, pid_t pid) {
    const int lock =
        open((folder + "/" + CRunTempFolder::kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0) {
        // Its run holds the lock for as long as it lives.
        const bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
        close(lock);
        return free;
    }
    // Killed before it made its lock: only its pid tells.
    return errno == ENOENT && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

int CRunTempFolder::RemoveStaleFolders(const std::string& root) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t pid = OwnerPid(name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string folder = root + "/" + name;
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (!IsStale(folder, pid)) continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(folder, ignored) > 0) ++removed;
    }
    closedir(dir);
    return removed;
}

bool CRunTempFolder::Fail(const std::string& what) {
    m_error = what + ": " + ErrnoText(errno);
    return false;
}

CRunTempFolder::CRunTempFolder() {
    const std::string root = WithoutTrailingSlashes(SystemTempFolder());
    RemoveStaleFolders(root);
    std::string pattern = root + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        m_filePath = pattern + "/" + kFileName;  // never created: uses of it fail
        Fail(Tr("임시 폴더를 만들 수 없음: ") + root);
        return;
    }
    m_folder = pattern;
    m_filePath = m_folder + "/" + kFileName;
    const std::string lockPath = m_folder + "/" + kLockName;
    m_removalSlots[0] = removal::Register(m_filePath.c_str(), false);
    m_removalSlots[1] = removal::Register(lockPath.c_str(), false);
    m_removalSlots[2] = removal::Register(m_folder.c_str(), true);

    m_lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        Fail(Tr("임시 폴더에 쓸 수 없음: ") + root);
        return;
    }
    if (flock(m_lockFd, LOCK_EX) != 0) {
        Fail(Tr("임시 폴더를 잠글 수 없음"));
        return;
    }
    // Proves that the folder takes data: a full one fails here, not at the
    // first photograph.
    const std::string pid = std::to_string(getpid()) + "\n";
    if (write(m_lockFd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        if (errno == 0) errno = ENOSPC;
        Fail(Tr("임시 폴더에 쓸 수 없음: ") + root);
    }
}

CRunTempFolder::~CRunTempFolder() {
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    if (m_lockFd >= 0) close(m_lockFd);
    for (const int slot : m_removalSlots)
        removal::Unregister(slot);
}

}  // namespace korvane
