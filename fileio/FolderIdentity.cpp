/*
 * Compares folders by device and inode instead of by path text, so links and spelling don't
 * matter. The two ancestry checks climb from an open folder through ".." and compare identities on
 * the way, until a match, the root, an error or 4096 levels. An error gives the same false as a
 * real mismatch.
 */
#include "fileio/FolderIdentity.h"

#include "fileio/UniqueFd.h"

#include <fcntl.h>

#include "fileio/Paths.h"

#include <sys/stat.h>

namespace korvane {

std::optional<DirId> FolderIdentity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return DirId{st.st_dev, st.st_ino};
}

bool IsSameFolder(const std::string& first, const std::string& second) {
    const std::optional<DirId> a = FolderIdentity(TrimWhiteSpace(first));
    // Without the test of a, two paths that both lead nowhere would compare equal, nullopt to
    // nullopt.
    return a && a == FolderIdentity(TrimWhiteSpace(second));
}

bool IsAncestorFolder(const std::string& ancestor, const std::string& path) {
    const std::optional<DirId> wanted = FolderIdentity(ancestor);
    if (!wanted) return false;
    UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Up through "..", which the kernel resolves on disk; the root is its own parent.
    for (int depth = 0; folder && depth < 4096; ++depth) {
        UniqueFd parent(openat(folder.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat here;
        struct stat up;
        if (!parent || fstat(folder.Get(), &here) != 0 || fstat(parent.Get(), &up) != 0)
            return false;
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;
        // Only parents are compared, so a folder is not its own ancestor: from /a/b/c, wanted /a
        // matches on the second pass, after b.
        if (DirId{up.st_dev, up.st_ino} == *wanted) return true;
        folder = std::move(parent);
    }
    return false;
}

bool FolderLiesInTrees(int folderFd, const std::vector<DirId>& trees) {
    UniqueFd current(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    // Deeper than any path the system takes: a loop would show as that.
    for (int depth = 0; current && depth < 4096; ++depth) {
        struct stat here;
        if (fstat(current.Get(), &here) != 0) return false;
        // Compared before climbing, so a folder that is itself one of the trees counts as inside.
        for (const DirId& tree : trees)
            if (tree.dev == here.st_dev && tree.ino == here.st_ino) return true;
        UniqueFd parent(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up;
        if (!parent || fstat(parent.Get(), &up) != 0) return false;
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) return false;  // the root
        current = std::move(parent);
    }
    return false;
}

}  // namespace korvane
