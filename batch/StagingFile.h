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
// complete, so even a killed process leaves no staging file behind.
class CStagingFile {
public:
    CStagingFile() = default;
    ~CStagingFile();
    CStagingFile(const CStagingFile&) = delete;
    CStagingFile& operator=(const CStagingFile&) = delete;

    // Creates the file for destPath with the given permission bits; false
    // with Error() when it cannot.
    bool Create(const std::string& destPath, mode_t permissions);
    // Gives the file this owner and group when the process may (root, or a
    // group of its own); anything else is kept silently.
    void KeepOwner(uid_t owner, gid_t group);

    FILE* Stream() const { return m_stream.get(); }
    // Bytes written so far (after a flush); -1 when it cannot be told.
    long long Size() const;
    // Gives the file this modification (and access) time, whole seconds; the
    // written bytes are flushed first so that no later write changes it.
    bool StampTime(long long seconds);
    // Empties the file for a fresh content.
    bool Truncate();
    // fsync, rename onto the destination, fsync of the folder: after a
    // crash the destination holds the old bytes or the new, never a mix.
    bool Commit();

    const std::string& Error() const { return m_error; }
    const std::string& Name() const { return m_name; }

    static constexpr const char* kNamePrefix = ".korvane-";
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

    int m_folderFd = -1;
    std::string m_folder;
    std::string m_name;
    std::string m_destName;
    UniqueFile m_stream;
    int m_removalSlot = -1;
    bool m_committed = false;
    bool m_anonymous = false;  // made with O_TMPFILE: no name until Commit
    std::string m_error;
};

}  // namespace korvane
