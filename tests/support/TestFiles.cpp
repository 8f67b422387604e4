/*
 * Gives tests a private folder and small helpers to read, write and list files in it. Failures to
 * make the folder, or to open or write a file, throw, so that a test does not go on with wrong
 * data. The tree walk instead tolerates errors, since a program under test may be changing the
 * tree meanwhile; ListTree is built on it.
 */
#include "tests/support/TestFiles.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // then holds the real path.
    std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error code keeps remove_all from reporting a failure by exception, which would end the
    // process if it left a destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

// lstat does not follow links, so a dangling symbolic link counts as existing, and so does a
// folder.
bool FileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void MakeDir(const std::string& path) {
    fs::create_directories(path);
}

// Left unsorted on purpose: the order of the listing is the result.
std::vector<std::string> ListingOrder(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> names;
    ForEachBelow(root, [&](const std::string& name, const fs::directory_entry& entry) {
        std::error_code error;
        names.push_back(entry.is_directory(error) ? name + "/" : name);
    });
    std::sort(names.begin(), names.end());
    return names;
}

// A root that cannot be opened gives no visits, and an error while advancing ends the walk with
// what was seen so far. The entry passed to visit may already be gone from the disk.
void ForEachBelow(
    const std::string& root,
    const std::function<void(const std::string&, const fs::directory_entry&)>& visit) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error))
        visit(it->path().lexically_relative(root).string(), *it);
}

bool IsStagingName(const std::string& path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
    // name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string prefix = ".korvane-";
    // The prefix has 9 characters, so only names of 17 go on to the character check:
    // .korvane-ab12cd34 passes, .korvane-AB12cd34 fails there.
    if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    });
}
