/*
 * Writes a result beside its destination and puts it in place with a single rename. Create opens
 * the folder and the file, callers write through Stream(), and Commit flushes, names the file if
 * it has no name yet, closes it and renames it. A file that goes uncommitted is deleted by the
 * destructor. Steps that fail store a message for Error(). The sync, anonymous and suffix settings
 * are atomics shared by all staging files in the process.
 */
#include "batch/StagingFile.h"

#include "batch/RemovalRegistry.h"
#include "i18n/Messages.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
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
    // The - 1 leaves out the terminating NUL, so 36 characters remain: byte 200 gives 200 % 36 =
    // 20, the letter u.
    for (const unsigned char byte : bytes)
        suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return suffix;
}

std::string NextSuffix() {
    // Loaded once, so the null test and the call see the same pointer even if the source is
    // changed in between.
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
    m_error = std::string(what) + ": " + ErrnoText(errno);
    return false;
}

bool CStagingFile::Create(const std::string& destPath, mode_t permissions) {
    const size_t slash = destPath.rfind('/');
    // "out/a.jpg" splits into "out/" and "a.jpg". Keeping the slash makes "/a.jpg" give "/" and
    // not an empty folder.
    m_folder = slash == std::string::npos ? "." : destPath.substr(0, slash + 1);
    m_destName = slash == std::string::npos ? destPath : destPath.substr(slash + 1);
    m_folderFd = open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        // Only a taken name is worth another try; other errors would come back with any suffix.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // The last name tried may be someone else's file; once cleared, the destructor has nothing
        // to unlink.
        m_name.clear();
        return Fail(Tr("임시 결과 파일을 만들 수 없음"));
    }
    if (!m_anonymous) m_removalSlot = removal::Register((m_folder + m_name).c_str(), false);
    m_stream.reset(fdopen(fd, "wb"));
    if (!m_stream) {
        // A failed fdopen leaves the descriptor with us; after a successful one the stream closes
        // it.
        close(fd);
        return Fail(Tr("임시 결과 파일을 열 수 없음"));
    }
    // fchmod is not subject to the umask, unlike the mode given to openat. The mask drops the file
    // type and set-id bits: 0100644 becomes 0644.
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

bool CStagingFile::Truncate() {
    if (!m_stream || std::fflush(m_stream.get()) != 0) return Fail(Tr("쓸 수 없음"));
    if (ftruncate(fileno(m_stream.get()), 0) != 0) return Fail(Tr("비울 수 없음"));
    // ftruncate leaves the file offset alone; without the rewind, new content after 5000 old bytes
    // would start at 5000, behind a gap of zeros.
    std::rewind(m_stream.get());
    return true;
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
    // Must come before the close: an unnamed file vanishes with its last descriptor.
    if (m_anonymous && !LinkUnderName()) return false;
    // release() gives up ownership first, so the destructor cannot close the stream a second time.
    if (std::fclose(m_stream.release()) != 0) return Fail(Tr("닫을 수 없음"));
    // Rename last: the destination never holds a half-written result.
    if (renameat(m_folderFd, m_name.c_str(), m_folderFd, m_destName.c_str()) != 0)
        return Fail(Tr("결과 파일 이름으로 바꿀 수 없음"));
    // Set before the folder sync, since the staging name is already gone. If that sync fails,
    // Commit returns false although the destination holds the new result.
    m_committed = true;
    removal::Unregister(m_removalSlot);
    m_removalSlot = -1;
    if (sync && fsync(m_folderFd) != 0) return Fail(Tr("결과 폴더를 디스크에 기록할 수 없음"));
    return true;
}

// Gives the complete anonymous file a staging name, so that the rename can
// replace the destination (linkat alone cannot replace a file).
bool CStagingFile::LinkUnderName() {
    const int fd = fileno(m_stream.get());
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string suffix = NextSuffix();
        if (suffix.empty()) return Fail(Tr("임의의 이름을 만들 수 없음"));
        const std::string name = kNamePrefix + suffix;
        // AT_EMPTY_PATH needs a privilege; the /proc path works for anyone.
        if (linkat(fd, "", m_folderFd, name.c_str(), AT_EMPTY_PATH) == 0 ||
            linkat(AT_FDCWD, procPath.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            m_name = name;
            m_removalSlot = removal::Register((m_folder + m_name).c_str(), false);
            return true;
        }
        // errno comes from the second linkat, which runs only when the first has failed.
        if (errno != EEXIST) break;
    }
    return Fail(Tr("임시 결과 파일에 이름을 줄 수 없음"));
}

CStagingFile::~CStagingFile() {
    // Closing is enough to discard an anonymous file that was never linked, as its m_name is still
    // empty.
    m_stream.reset();
    // By its own name, relative to the folder it was made in: never a file
    // that someone else put at that path.
    if (!m_committed && !m_name.empty() && m_folderFd >= 0) unlinkat(m_folderFd, m_name.c_str(), 0);
    removal::Unregister(m_removalSlot);
    if (m_folderFd >= 0) close(m_folderFd);
}

}  // namespace korvane
