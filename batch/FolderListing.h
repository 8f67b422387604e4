#pragma once

#include <filesystem>
#include <string>

namespace korvane {

// One entry of a folder listing. path is the folder path (ending in '/')
// followed by the name.
struct FolderEntry {
    std::string name;
    std::string path;
    bool isDirectory = false;  // symbolic links followed: a link to a folder is a folder
};

// The entries of one folder in the order the file system gives them, "."
// and ".." left out. A folder that cannot be listed has no entries; an error
// part-way ends the listing there.
class CFolderListing {
public:
    explicit CFolderListing(const std::string& folder);

    bool Next(FolderEntry& entry);

private:
    std::string m_folder;
    std::filesystem::directory_iterator m_it;
    bool m_open = false;
    bool m_first = true;
};

}  // namespace korvane
