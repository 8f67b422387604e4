#pragma once

#include <sys/types.h>
#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// What makes two paths the same folder: the device and inode they lead to,
// whatever their spelling or the links on the way.
struct DirId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const DirId&) const = default;
};

// The identity of the folder at path (links followed); nothing when path is
// not a folder that can be examined.
std::optional<DirId> FolderIdentity(const std::string& path);

// True when both paths (white space at either end ignored) lead to one
// folder.
bool IsSameFolder(const std::string& first, const std::string& second);

// True when the folder ancestor lies above the folder path (its parent, or
// a parent of that, ... up to the file system's root), as the folders are
// on disk, whatever links the paths spell.
bool IsAncestorFolder(const std::string& ancestor, const std::string& path);

// True when the folder open at folderFd is one of trees or lies below one
// of them, as the folders are on disk (its parents followed up by "..").
bool FolderLiesInTrees(int folderFd, const std::vector<DirId>& trees);

}  // namespace korvane
