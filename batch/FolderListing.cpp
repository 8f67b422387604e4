#include "batch/FolderListing.h"

namespace korvane {

CFolderListing::CFolderListing(const std::string& folder) : m_folder(folder) {
    std::error_code error;
    m_it = std::filesystem::directory_iterator(folder, error);
    m_open = !error;
}

bool CFolderListing::Next(FolderEntry& entry) {
    if (!m_open) return false;
    std::error_code error;
    // The iterator stands on its first entry from the start; every later
    // call moves it on, so that entries are read one by one as they are taken.
    if (!m_first) m_it.increment(error);
    m_first = false;
    if (error || m_it == std::filesystem::directory_iterator()) {
        m_open = false;
        return false;
    }
    entry.name = m_it->path().filename().string();
    entry.path = m_folder + entry.name;
    entry.isDirectory = m_it->is_directory(error) && !error;
    return true;
}

}  // namespace korvane
