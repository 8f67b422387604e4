#pragma once

#include "fileio/FolderIdentity.h"

#include <dirent.h>
#include <memory>
#include <string>

namespace korvane {

// One entry of a folder listing. path is the folder path (ending in '/')
// followed by the name.
struct FolderEntry {
    std::string name;
    std::string path;
    bool isDirectory = false;    // symbolic links followed: a link to a folder is a folder
    bool isSymlink = false;      // the entry itself is a symbolic link
    bool foreignTarget = false;  // a link whose target has another owner than the link
    bool isRegular = false;      // a regular file (links followed)
    int examineError = 0;        // errno when the entry could not be examined, else 0
    DirId id{};                  // of a folder entry
    long long size = 0;          // bytes of a regular file (links followed), else 0
    std::string tag;             // an object's version in its store (ETag); empty for a file
    long long modified = -1;     // an object's Last-Modified (seconds); -1 for a file or unknown
};

// Fills in what entry.path leads to, as a listing does for its entries.
void ExamineEntry(FolderEntry& entry);

// The entries of one folder in the order the file system gives them, "."
// and ".." left out. A folder that cannot be listed has no entries and says
// why in OpenError; an error part-way ends the listing there.
class CFolderListing {
public:
    explicit CFolderListing(const std::string& folder);
    // The entry name of the open folder parentFd, listed as entry was: never
    // through a link unless a link was listed, and only the folder listed
    // (device and inode); otherwise OpenError is ELOOP or kNotTheListedFolder.
    CFolderListing(const std::string& folder, int parentFd, const FolderEntry& entry);

    // The error of a folder that is not the one its parent's listing showed.
    static constexpr int kNotTheListedFolder = -1;

    bool Next(FolderEntry& entry);
    // The errno of opening the folder; 0 when it could be listed.
    int OpenError() const { return m_openError; }
    // The folder that was listed, open for as long as anyone holds it (the
    // listing lets go at its end): its entries are opened through its
    // descriptor (dirfd), so that the folder is the one listed.
    const std::shared_ptr<DIR>& Folder() const { return m_dir; }

private:
    std::string m_folder;
    std::shared_ptr<DIR> m_dir;
    int m_openError = 0;
};

}  // namespace korvane
