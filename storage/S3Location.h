#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane::storage {

// "s3://bucket/prefix" as SOURCE or RESULT: the bucket and the key prefix the
// tree lives under (empty, or ending in '/').
struct S3Location {
    std::string bucket;
    std::string prefix;
};

bool IsS3Url(std::string_view text);

// Nullopt with a reason for a bucket name S3 would refuse or a prefix with an
// empty or dot segment.
std::optional<S3Location> ParseS3Url(std::string_view text, std::string& reason);

// The path below the tree that a listed key stands for, the same the walk
// gives a file ("2024/01-02/IMG_0001.jpg"). Nullopt with a reason for a key
// that is not below the prefix, or that would name a place outside a local
// result folder or no file at all: ".." or "." segments, empty segments
// ("a//b", a leading or trailing '/'), NUL or other control bytes.
std::optional<std::string> RelativePathOfKey(const S3Location& tree, std::string_view key,
                                             std::string& reason);

// The key a result of that relative path gets under a tree.
std::string KeyOfRelativePath(const S3Location& tree, std::string_view relative);

}  // namespace korvane::storage
