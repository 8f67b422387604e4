/*
 * Identifies a folder by device and inode with links followed, so different spellings of a path to
 * one folder compare equal.
 */
#include "batch/FolderIdentity.h"

#include "batch/BatchPaths.h"

#include <sys/stat.h>

namespace korvane {

std::optional<DirId> FolderIdentity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return DirId{st.st_dev, st.st_ino};
}

bool IsSameFolder(const std::string& first, const std::string& second) {
    const std::optional<DirId> a = FolderIdentity(TrimWhiteSpace(first));
    // Without the first test, two paths that are not folders would compare equal as empty
    // optionals.
    return a && a == FolderIdentity(TrimWhiteSpace(second));
}

}  // namespace korvane
