#include "batch/TempFolder.h"

#include "batch/BatchPaths.h"

#include <cstdlib>
#include <filesystem>

namespace korvane {

namespace {

std::string SystemTempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

}  // namespace

CRunTempFolder::CRunTempFolder() {
    std::string pattern = WithoutTrailingSlashes(SystemTempFolder()) + "/korvane-XXXXXX";
    if (mkdtemp(pattern.data())) {
        m_folder = pattern;
        m_filePath = m_folder + "/" + kFileName;
    } else {
        m_filePath = pattern + "/" + kFileName;  // never created: uses of it fail
    }
}

CRunTempFolder::~CRunTempFolder() {
    if (m_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace korvane
