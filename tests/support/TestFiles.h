#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// A fresh private folder under the temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using Bytes = std::vector<unsigned char>;

Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void MakeDir(const std::string& path);
// Every regular file and folder below root, as relative paths, sorted.
// Every name below root, folders ending in '/', sorted. An entry that
// vanishes while the tree is listed (a staging file of a run in flight) is
// simply not there.
std::vector<std::string> ListTree(const std::string& root);
// The names of a folder in the order its listing gives them (the walk's).
std::vector<std::string> ListingOrder(const std::string& folder);
// Calls visit with the path relative to root of every entry below it, the
// same way.
void ForEachBelow(
    const std::string& root,
    const std::function<void(const std::string&, const std::filesystem::directory_entry&)>& visit);
// A staging file's name (the last part of path): ".korvane-" and 8
// characters of a-z and 0-9.
bool IsStagingName(const std::string& path);
