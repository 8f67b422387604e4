#include "fileio/StagingFile.h"

#include "fileio/RemovalRegistry.h"
#include "i18n/Messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace korvane {

namespace {

std::atomic<bool> g_syncEnabled{true};
std::atomic<bool> g_anonymousAllowed{true};
std::atomic<CStagingFile::SuffixSource> g_suffixSource{nullptr};

constexpr int kRandomChars = 8;
constexpr int kAttempts = 16;

std::string RandomSuffix() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomChars];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

std::string NextSuffix() {
    const CStagingFile::SuffixSource source = g_suffixSource.load();
    return source ? source() : RandomSuffix();
}

}  // namespace

void CStagingFile::SetSuffixSource(SuffixSource source) {
    g_suffixSource = source;
}

void CStagingFile::SetSyncEnabled(bool enabled) {
    g_syncEnabled = enabled;
}

void CStagingFile::SetAnonymousAllowed(bool allowed) {
    g_anonymousAllowed = allowed;
}

bool CStagingFile::Fail(const char* what) {
    m_errorNumber = errno;
    m_error = std::string(what) + ": " + ErrnoText(m_errorNumber);
    return false;
}

bool CStagingFile::Create(const std::string& destPath, mode_t permissions) {
    const size_t slash = destPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : destPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destPath : destPath.substr(slash + 1);
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return Fail(Tr("결과 폴더를 열 수 없음"));
    const bool created = CreateIn(folderFd, folder, name, permissions);
    close(folderFd);
    return created;
}

bool CStagingFile::CreateIn(int folderFd, const std::string& folderPath,
                            const std::string& destName, mode_t permissions) {
    m_folder = folderPath;
    if (!m_folder.empty() && m_folder.back() != '/') m_folder += '/';
    m_destName = destName;
    m_folderFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (m_folderFd < 0) return Fail(Tr("결과 폴더를 열 수 없음"));

    // Where the file system has it, the file has no name at all until it is
    // complete, so a process killed at any point leaves nothing behind.
    int fd = g_anonymousAllowed.load()
                 ? openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
                 : -1;
    m_anonymous = fd >= 0;
    for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
        const std::string suffix = NextSuffix();
        if (suffix.empty()) return Fail(Tr("임의의 이름을 만들 수 없음"));
        m_name = kNamePrefix + suffix;
        fd = openat(m_folderFd, m_name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        m_name.clear();
        return Fail(Tr("임시 결과 파일을 만들 수 없음"));
    }
    // Held while the file lives: a later run removes a staging file only when
    // it can take this lock, so never one that a live run is writing.
    flock(fd, LOCK_EX | LOCK_NB);
    if (!m_anonymous) m_removalSlot = removal::Register((m_folder + m_name).c_str());
    m_stream.reset(fdopen(fd, "wb"));
    if (!m_stream) {
        close(fd);
        return Fail(Tr("임시 결과 파일을 열 수 없음"));
    }
    if (fchmod(fd, permissions & 0777) != 0) return Fail(Tr("권한을 설정할 수 없음"));
    return true;
}

void CStagingFile::KeepOwner(uid_t owner, gid_t group) {
    if (m_stream && fchown(fileno(m_stream.get()), owner, group) != 0) {
        // Not permitted to give it away: the file stays the caller's.
    }
}

long long CStagingFile::Size() const {
    struct stat st;
    if (!m_stream || std::fflush(m_stream.get()) != 0 || fstat(fileno(m_stream.get()), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

bool CStagingFile::StampTime(long long seconds) {
    if (!m_stream || std::fflush(m_stream.get()) != 0) return Fail(Tr("쓸 수 없음"));
    const timespec times[2] = {{static_cast<time_t>(seconds), 0},
                               {static_cast<time_t>(seconds), 0}};
    if (futimens(fileno(m_stream.get()), times) != 0) return Fail(Tr("시각을 찍을 수 없음"));
    return true;
}

bool CStagingFile::Commit() {
    if (!m_stream) return false;
    const bool sync = g_syncEnabled.load();
    if (std::fflush(m_stream.get()) != 0) return Fail(Tr("쓸 수 없음"));
    if (sync && fsync(fileno(m_stream.get())) != 0) return Fail(Tr("디스크에 기록할 수 없음"));
    if (m_anonymous) {
        // A new result takes its final name at once (linkat never replaces a
        // file); only a replacement needs a staging name and a rename.
        if (LinkAs(m_destName)) {
            m_committed = true;
        } else if (errno != EEXIST) {
            return Fail(Tr("결과 파일 이름으로 바꿀 수 없음"));
        } else if (!LinkUnderName()) {
            return false;
        }
    }
    // Rename last: the destination never holds a half-written result. The
    // stream stays open (and its lock held) until the name is final.
    if (!m_committed) {
        if (renameat(m_folderFd, m_name.c_str(), m_folderFd, m_destName.c_str()) != 0)
            return Fail(Tr("결과 파일 이름으로 바꿀 수 없음"));
        m_committed = true;
    }
    removal::Unregister(m_removalSlot);
    m_removalSlot = -1;
    if (std::fclose(m_stream.release()) != 0) return Fail(Tr("닫을 수 없음"));
    if (sync && fsync(m_folderFd) != 0) return Fail(Tr("결과 폴더를 디스크에 기록할 수 없음"));
    return true;
}

// Links the anonymous file into the folder under name; false with errno set.
bool CStagingFile::LinkAs(const std::string& name) {
    const int fd = fileno(m_stream.get());
    // AT_EMPTY_PATH needs a privilege; the /proc path works for anyone.
    if (linkat(fd, "", m_folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return linkat(AT_FDCWD, procPath.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Gives the complete anonymous file a staging name, so that the rename can
// replace the destination (linkat alone cannot replace a file).
bool CStagingFile::LinkUnderName() {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string suffix = NextSuffix();
        if (suffix.empty()) return Fail(Tr("임의의 이름을 만들 수 없음"));
        const std::string name = kNamePrefix + suffix;
        if (LinkAs(name)) {
            m_name = name;
            m_removalSlot = removal::Register((m_folder + m_name).c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    return Fail(Tr("임시 결과 파일에 이름을 줄 수 없음"));
}

bool CStagingFile::IsStagingName(const std::string& name) {
    const size_t prefix = std::strlen(kNamePrefix);
    if (name.size() != prefix + kRandomChars || name.compare(0, prefix, kNamePrefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    });
}

// Only what is provably a staging file of ours that no live run holds: the
// pattern, a regular file (no link followed), ours, one link, and its lock free.
int CStagingFile::RemoveLeftovers(int folderFd) {
    const int listFd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return 0;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsStagingName(entry->d_name)) continue;
        const int fd = openat(folderFd, entry->d_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat opened;
        struct stat named;
        const bool ours = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                          opened.st_uid == geteuid() && opened.st_nlink == 1 &&
                          flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                          fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
        if (ours && unlinkat(folderFd, entry->d_name, 0) == 0) ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}

CStagingFile::~CStagingFile() {
    m_stream.reset();
    // By its own name, relative to the folder it was made in: never a file
    // that someone else put at that path.
    if (!m_committed && !m_name.empty() && m_folderFd >= 0) unlinkat(m_folderFd, m_name.c_str(), 0);
    removal::Unregister(m_removalSlot);
    if (m_folderFd >= 0) close(m_folderFd);
}

}  // namespace korvane
