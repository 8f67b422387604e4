#pragma once

#include "tests/support/TestFiles.h"

#include <map>
#include <string>

// What a user compares: every file and folder below root, with its bytes
// and its modification time to the nanosecond.
struct TreeEntry {
    bool isFolder = false;
    Bytes bytes;
    long long seconds = 0;
    long nanoseconds = 0;
    bool operator==(const TreeEntry&) const = default;
};
using TreeImage = std::map<std::string, TreeEntry>;

// Staging files are left out: a killed run may leave one, and one that
// vanishes while the tree is read is not there at all.
TreeImage ImageOf(const std::string& root);

// The names on which two images differ, for a readable failure.
std::string Differences(const TreeImage& expected, const TreeImage& actual);

void SetTime(const std::string& path, long long seconds, long nanoseconds);

// A tree with what real folders have: nested and empty folders, names with
// a space and Hangul, pictures whose fresh encoding is larger (kept as they
// are), a file that is no picture, times with a fraction of a second.
// Made in dir/tree; returns its path.
std::string MakeTree(const TempDir& dir, int photos = 30, int width = 160);
