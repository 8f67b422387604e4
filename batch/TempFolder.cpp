#include "batch/TempFolder.h"

#include "batch/BatchPaths.h"

#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

namespace {

std::string SystemTempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) return tmpdir;
    return "/tmp";
}

void RemoveFolderContents(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::remove((folder + "/" + name).c_str());
    }
    closedir(dir);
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
    RemoveFolderContents(m_folder);
    rmdir(m_folder.c_str());
}
