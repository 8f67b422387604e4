#include "batch/TempFolder.h"

#include "batch/BatchPaths.h"
#include "batch/RemovalRegistry.h"
#include "i18n/Messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

constexpr const char* kPrefix = "korvane-";
// Opens a folder entry as a folder, never through a link and never waiting
// on a FIFO or device that stands where a folder should.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kMaxDepth = 64;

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

std::vector<std::string> EntryNames(int folderFd) {
    std::vector<std::string> names;
    const int listed = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return names;
    DIR* dir = fdopendir(listed);
    if (!dir) {
        close(listed);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Removes what the open folder holds, links as links, subfolders opened
// without following links.
void RemoveContents(int folderFd, int depth) {
    for (const std::string& name : EntryNames(folderFd)) {
        struct stat st;
        if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(folderFd, name.c_str(), 0);
            continue;
        }
        if (depth >= kMaxDepth) continue;
        const UniqueFd sub(openat(folderFd, name.c_str(), kFolderFlags));
        if (sub) RemoveContents(sub.Get(), depth + 1);
        unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
    }
}

// Removes the name from the parent only while it leads to the folder that
// was open as folderFd.
bool RemoveFolderEntry(int parentFd, const std::string& name, int folderFd) {
    struct stat opened;
    struct stat named;
    if (fstat(folderFd, &opened) != 0 ||
        fstatat(parentFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return false;
    return unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool IsStale(int folderFd, pid_t pid) {
    const UniqueFd lock(openat(folderFd, CRunTempFolder::kLockName,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (lock && fstat(lock.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        // Its run holds the lock for as long as it lives.
        return flock(lock.Get(), LOCK_EX | LOCK_NB) == 0;
    }
    // Killed before it made its lock, or a lock that no run of ours makes
    // (a link, a FIFO): only its pid tells.
    if (!lock && errno != ENOENT && errno != ELOOP) return false;
    return kill(pid, 0) != 0 && errno == ESRCH;
}

std::string RandomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (unsigned char& byte : bytes)
            byte = static_cast<unsigned char>(std::rand());
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

}  // namespace

int CRunTempFolder::RemoveStaleFolders(const std::string& root) {
    const UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return 0;
    int removed = 0;
    for (const std::string& name : EntryNames(rootFd.Get())) {
        const pid_t pid = OwnerPid(name);
        if (pid <= 0 || pid == getpid()) continue;
        const UniqueFd folder(openat(rootFd.Get(), name.c_str(), kFolderFlags));
        struct stat st;
        if (!folder || fstat(folder.Get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (!IsStale(folder.Get(), pid)) continue;
        RemoveContents(folder.Get(), 0);
        removed += RemoveFolderEntry(rootFd.Get(), name, folder.Get());
    }
    return removed;
}

bool CRunTempFolder::Fail(const std::string& what, int error) {
    m_error = what + ": " + ErrnoText(error);
    return false;
}

// Made with mkdirat in root's descriptor and opened there at once; it must
// then be a folder of ours, whatever happened to its name in between.
bool CRunTempFolder::MakeFolder(const std::string& root) {
    const std::string stem = kPrefix + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + RandomSuffix();
        m_filePath = root + "/" + name + "/" + kFileName;
        if (mkdirat(m_rootFd.Get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return Fail(Tr("임시 폴더를 만들 수 없음: ") + root, errno);
        }
        m_folderFd.Reset(openat(m_rootFd.Get(), name.c_str(), kFolderFlags));
        if (!m_folderFd) return Fail(Tr("임시 폴더를 만들 수 없음: ") + root, errno);
        struct stat st;
        if (fstat(m_folderFd.Get(), &st) != 0 || st.st_uid != geteuid() ||
            (st.st_mode & 0077) != 0) {
            // Someone else's folder in its place: not ours to use or remove.
            m_folderFd.Reset();
            return Fail(Tr("임시 폴더를 만들 수 없음: ") + root, EPERM);
        }
        m_name = name;
        m_dev = st.st_dev;
        m_ino = st.st_ino;
        return true;
    }
    return Fail(Tr("임시 폴더를 만들 수 없음: ") + root, EEXIST);
}

CRunTempFolder::CRunTempFolder() {
    const std::string root = WithoutTrailingSlashes(SystemTempFolder());
    m_filePath = root + "/" + kPrefix + std::to_string(getpid()) + "-XXXXXX/" + kFileName;
    m_rootFd.Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_rootFd) {
        Fail(Tr("임시 폴더를 만들 수 없음: ") + root, errno);
        return;
    }
    RemoveStaleFolders(root);
    if (!MakeFolder(root)) return;
    m_removalSlots[0] = removal::RegisterInFolder(m_folderFd.Get(), kFileName);
    m_removalSlots[1] = removal::RegisterInFolder(m_folderFd.Get(), kLockName);
    m_removalSlots[2] = removal::RegisterFolderIn(m_rootFd.Get(), m_name.c_str(), m_dev, m_ino);

    m_lockFd.Reset(openat(m_folderFd.Get(), kLockName,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st;
    if (!m_lockFd || fstat(m_lockFd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Fail(Tr("임시 폴더에 쓸 수 없음: ") + root, errno);
        return;
    }
    if (flock(m_lockFd.Get(), LOCK_EX | LOCK_NB) != 0) {
        Fail(Tr("임시 폴더를 잠글 수 없음"), errno);
        return;
    }
    // Proves that the folder takes data: a full one fails here, not at the
    // first photograph.
    const std::string pid = std::to_string(getpid()) + "\n";
    errno = 0;
    if (write(m_lockFd.Get(), pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
        Fail(Tr("임시 폴더에 쓸 수 없음: ") + root, errno ? errno : ENOSPC);
}

CRunTempFolder::~CRunTempFolder() {
    if (m_folderFd) {
        RemoveContents(m_folderFd.Get(), 0);
        RemoveFolderEntry(m_rootFd.Get(), m_name, m_folderFd.Get());
    }
    // The slots name the descriptors: they go first.
    for (const int slot : m_removalSlots)
        removal::Unregister(slot);
}

}  // namespace korvane
