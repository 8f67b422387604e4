#include "fileio/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

namespace korvane {

namespace {

// A path the system would refuse anyway, refused with the same error before
// it is tried.
bool TooLong(const std::string& path) {
    return path.size() >= PATH_MAX;
}

}  // namespace

CFolderListing::CFolderListing(const std::string& folder) : m_folder(folder) {
    if (TooLong(folder)) {
        m_openError = ENAMETOOLONG;
        return;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        m_openError = errno;
        return;
    }
    m_dir = std::shared_ptr<DIR>(dir, closedir);
}

CFolderListing::CFolderListing(const std::string& folder, int parentFd, const FolderEntry& entry)
    : m_folder(folder) {
    if (TooLong(folder)) {
        m_openError = ENAMETOOLONG;
        return;
    }
    const int flags =
        O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (entry.isSymlink ? 0 : O_NOFOLLOW);
    const int fd = openat(parentFd, entry.name.c_str(), flags);
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || DirId{st.st_dev, st.st_ino} != entry.id) {
        m_openError = kNotTheListedFolder;
        close(fd);
        return;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        m_openError = errno;
        close(fd);
        return;
    }
    m_dir = std::shared_ptr<DIR>(dir, closedir);
}

bool CFolderListing::Next(FolderEntry& entry) {
    if (!m_dir) return false;
    // Entries are read one by one as they are taken.
    for (;;) {
        errno = 0;
        const dirent* found = readdir(m_dir.get());
        if (!found) {
            m_dir.reset();
            return false;
        }
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        entry = FolderEntry{};
        entry.name = found->d_name;
        entry.path = m_folder + entry.name;
        break;
    }
    ExamineEntry(entry);
    return true;
}

void ExamineEntry(FolderEntry& entry) {
    struct stat st;
    if (TooLong(entry.path)) {
        entry.examineError = ENAMETOOLONG;
        return;
    }
    entry.isSymlink = lstat(entry.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const uid_t linkOwner = st.st_uid;
    if (stat(entry.path.c_str(), &st) != 0) {
        // A link to nothing is a file like any other, which fails when it is
        // read; anything else that cannot be examined is the walk's failure.
        if (!(entry.isSymlink && errno == ENOENT)) entry.examineError = errno;
        return;
    }
    entry.foreignTarget = entry.isSymlink && st.st_uid != linkOwner;
    entry.isDirectory = S_ISDIR(st.st_mode);
    entry.id = DirId{st.st_dev, st.st_ino};
    entry.isRegular = S_ISREG(st.st_mode);
    entry.size = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}

}  // namespace korvane
