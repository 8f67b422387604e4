#pragma once

#include <string>

namespace korvane {

// What the up-front look at a run's two folders found, before any file is
// read. A missing result folder is told apart, as a host may offer to make it.
enum class FolderCheck {
    Ok,
    SourceProblem,      // missing, not a folder, or not listable
    ResultMissing,      // the result folder does not exist
    ResultProblem,      // not a folder, cannot be examined, or not writable
    SameFolder,         // the result folder is the source folder (unless allowed)
    ResultAboveSource,  // the result folder holds the source folder
};

// Checks the source (a folder that can be listed) and the result (a folder
// that can be written), both trimmed of white space, that they differ
// unless inPlace, and that the result does not hold the source. Anything but Ok comes with a
// one-line sentence in error.
FolderCheck CheckRunFolders(const std::string& sourceFolder, const std::string& resultFolder,
                            bool inPlace, std::string& error);

// The same checks of one folder alone, when the other is in an object store.
FolderCheck CheckOneFolder(const std::string& folder, bool isSource, std::string& error);

// Makes the (trimmed) result folder with its parents, as mkdir -p does.
// False with "cannot create the result folder: folder: reason" in error.
bool MakeResultFolder(const std::string& resultFolder, std::string& error);

}  // namespace korvane
