#pragma once

#include <string>

namespace korvane {

// A private folder (mode 0700) for the temporary file of one run, created
// under $TMPDIR or /tmp and removed with its contents when the object goes.
// A fixed file name in a shared folder could be replaced by someone else's
// symbolic link; a fresh mkdtemp folder cannot.
//
// The folder is named korvane-<pid>-XXXXXX and holds a lock file that the
// run keeps locked (flock) for its whole life. Folders of earlier runs that
// were killed are removed when a new one is made: a folder whose lock can
// be taken, or that has no lock file and whose process is gone, is stale.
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
    bool Fail(const std::string& what);

    std::string m_folder;
    std::string m_filePath;
    std::string m_error;
    int m_lockFd = -1;
    int m_removalSlots[3] = {-1, -1, -1};
};

}  // namespace korvane
