#pragma once

#include "fileio/UniqueFd.h"

#include <sys/types.h>
#include <string>

namespace korvane {

// A private folder (mode 0700) for the temporary file of one run, created
// under $TMPDIR or /tmp and removed with its contents when the object goes.
// A fixed file name in a shared folder could be replaced by someone else's
// symbolic link; a fresh folder of our own cannot.
//
// The folder is named korvane-<pid>-XXXXXX and holds a lock file that the
// run keeps locked (flock) for its whole life. Folders of earlier runs that
// were killed are removed when a new one is made: a folder whose lock can
// be taken, or that has no lock file (or one that is not a regular file)
// and whose process is gone, is stale.
//
// Everything goes through descriptors, from the making of the folder to its
// removal (also by a second stop signal): the temporary folder is opened
// once, where it was made, and its files are made and removed in that
// descriptor; its own name is removed only while it still leads to that
// folder. So in a shared temporary folder without the sticky bit, a link
// that another user swaps in for ours is never followed, and no file of
// theirs is removed. The clean-up of stale folders never follows a link and
// never blocks (a FIFO for a lock is not waited on).
class CRunTempFolder {
public:
    CRunTempFolder();
    ~CRunTempFolder();
    CRunTempFolder(const CRunTempFolder&) = delete;
    CRunTempFolder& operator=(const CRunTempFolder&) = delete;

    // False when the folder cannot be made or written (a missing, read-only
    // or full temporary folder): the run must not start. Error() says why.
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    // The temporary file's path; inside a folder that does not exist when
    // the folder could not be made, so every use of it fails cleanly.
    const std::string& FilePath() const { return m_filePath; }

    // Removes the stale folders of this user's earlier runs under root;
    // returns how many went.
    static int RemoveStaleFolders(const std::string& root);

    static constexpr const char* kFileName = "tempfileforkorvane";
    static constexpr const char* kLockName = "lock";

private:
    bool Fail(const std::string& what, int error);
    bool MakeFolder(const std::string& root);

    UniqueFd m_rootFd;    // $TMPDIR, as the user names it
    std::string m_name;   // the folder's name in it; empty until made
    UniqueFd m_folderFd;  // the folder itself
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::string m_filePath;
    std::string m_error;
    UniqueFd m_lockFd;
    int m_removalSlots[3] = {-1, -1, -1};
};

}  // namespace korvane
