#pragma once

#include "fileio/UniqueFile.h"

#include <sys/stat.h>
#include <string>

namespace korvane {

// The file a result is written into before it takes its final name. It is
// created in the destination's folder with O_EXCL and O_NOFOLLOW under a
// fresh unpredictable name (".korvane-" and 8 random characters, never a
// JPEG name, short enough for any destination name), written only through
// its own descriptor and never reopened by name, so a planted link or file
// is neither followed nor touched. Removed when it goes uncommitted. Where
// the file system offers O_TMPFILE the file has no name until it is
// complete and then takes the destination's name directly (a replaced file
// needs a staging name for a moment), so a killed process leaves hardly any
// staging file behind; a named one holds a lock while it lives, so the next
// run can tell a leftover from a live file (RemoveLeftovers).
class CStagingFile {
public:
    CStagingFile() = default;
    ~CStagingFile();
    CStagingFile(const CStagingFile&) = delete;
    CStagingFile& operator=(const CStagingFile&) = delete;

    // Creates the file for destPath with the given permission bits; false
    // with Error() when it cannot.
    bool Create(const std::string& destPath, mode_t permissions);
    // The same in the open folder (its descriptor is duplicated, never
    // reopened by name); folderPath only names it for a stop signal's cleanup.
    bool CreateIn(int folderFd, const std::string& folderPath, const std::string& destName,
                  mode_t permissions);
    // Gives the file this owner and group when the process may (root, or a
    // group of its own); anything else is kept silently.
    void KeepOwner(uid_t owner, gid_t group);

    FILE* Stream() const { return m_stream.get(); }
    // Bytes written so far (after a flush); -1 when it cannot be told.
    long long Size() const;
    // Gives the file this modification (and access) time, whole seconds; the
    // written bytes are flushed first so that no later write changes it.
    bool StampTime(long long seconds);
    // fsync, the final name (linked directly for a new result, renamed onto
    // a file it replaces), fsync of the folder: after a crash the
    // destination holds the old bytes or the new, never a mix.
    bool Commit();

    const std::string& Error() const { return m_error; }
    // The errno of the step that failed.
    int ErrorNumber() const { return m_errorNumber; }
    const std::string& Name() const { return m_name; }

    static constexpr const char* kNamePrefix = ".korvane-";
    // The prefix and 8 characters of a-z and 0-9, nothing else.
    static bool IsStagingName(const std::string& name);
    // Removes from the folder the staging files that killed runs of this
    // user left; returns how many.
    static int RemoveLeftovers(int folderFd);
    // Off only for measuring what the syncs cost.
    static void SetSyncEnabled(bool enabled);
    // Off only to test the named files that file systems without O_TMPFILE get.
    static void SetAnonymousAllowed(bool allowed);
    // Where the random part of staging names comes from; null is the
    // system's randomness. Only tests set it, to plant files at the names.
    using SuffixSource = std::string (*)();
    static void SetSuffixSource(SuffixSource source);
    bool IsAnonymous() const { return m_anonymous; }

private:
    bool Fail(const char* what);
    bool LinkUnderName();
    bool LinkAs(const std::string& name);

    int m_folderFd = -1;
    std::string m_folder;
    std::string m_name;
    std::string m_destName;
    UniqueFile m_stream;
    int m_removalSlot = -1;
    bool m_committed = false;
    bool m_anonymous = false;  // made with O_TMPFILE: no name until Commit
    std::string m_error;
    int m_errorNumber = 0;
};

}  // namespace korvane
