#pragma once

#include <string>

namespace korvane {

// A private folder (mode 0700) for the temporary file of one run, created
// under $TMPDIR or /tmp and removed with its contents when the object goes.
// A fixed file name in a shared folder could be replaced by someone else's
// symbolic link; a fresh mkdtemp folder cannot.
class CRunTempFolder {
public:
    CRunTempFolder();
    ~CRunTempFolder();
    CRunTempFolder(const CRunTempFolder&) = delete;
    CRunTempFolder& operator=(const CRunTempFolder&) = delete;

    // The temporary file's path; inside a folder that does not exist when
    // the folder could not be made, so every use of it fails cleanly.
    const std::string& FilePath() const { return m_filePath; }

    static constexpr const char* kFileName = "tempfileforkorvane";

private:
    std::string m_folder;
    std::string m_filePath;
};

}  // namespace korvane
