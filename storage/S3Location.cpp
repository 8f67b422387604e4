#include "storage/S3Location.h"

#include <cctype>

namespace korvane::storage {

namespace {

constexpr std::string_view kScheme = "s3://";

// S3's rules for a bucket name: 3 to 63 lower-case letters, digits, dots and
// hyphens, beginning and ending with a letter or digit.
bool ValidBucket(std::string_view name) {
    // The length test comes first, so front() and back() below never see an empty name.
    if (name.size() < 3 || name.size() > 63) return false;
    for (const char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    auto edge = [](char c) {
        return std::islower(static_cast<unsigned char>(c)) ||
               std::isdigit(static_cast<unsigned char>(c));
    };
    return edge(name.front()) && edge(name.back()) && name.find("..") == std::string_view::npos;
}

// Every segment between slashes names something: not empty, not "." or "..",
// no control byte.
bool SegmentsAreNames(std::string_view path, std::string& reason) {
    size_t begin = 0;
    // The test is <= so that a slash at the end still yields its empty last segment: for "a/"
    // begin reaches 2, the size, and the path is refused. An empty path is refused the same way.
    while (begin <= path.size()) {
        const size_t end = std::min(path.find('/', begin), path.size());
        const std::string_view segment = path.substr(begin, end - begin);
        if (segment.empty()) {
            reason = "it has an empty segment (\"//\", or a '/' at an end)";
            return false;
        }
        if (segment == "." || segment == "..") {
            reason = "it has a \".\" or \"..\" segment";
            return false;
        }
        for (const char c : segment) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                reason = "it holds a control character";
                return false;
            }
        }
        begin = end + 1;
    }
    return true;
}

}  // namespace

bool IsS3Url(std::string_view text) {
    return text.substr(0, kScheme.size()) == kScheme;
}

std::optional<S3Location> ParseS3Url(std::string_view text, std::string& reason) {
    if (!IsS3Url(text)) {
        reason = "not an s3:// address";
        return std::nullopt;
    }
    const std::string_view rest = text.substr(kScheme.size());
    const size_t slash = rest.find('/');
    S3Location location;
    // Without a slash the position is npos, and substr takes the whole rest as the bucket.
    location.bucket = std::string(rest.substr(0, slash));
    if (!ValidBucket(location.bucket)) {
        reason = "\"" + location.bucket + "\" is not a valid bucket name";
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        std::string_view prefix = rest.substr(slash + 1);
        if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
        if (!prefix.empty()) {
            std::string why;
            if (!SegmentsAreNames(prefix, why)) {
                reason = "the prefix cannot be used: " + why;
                return std::nullopt;
            }
            location.prefix = std::string(prefix) + '/';
        }
    }
    return location;
}

std::optional<std::string> RelativePathOfKey(const S3Location& tree, std::string_view key,
                                             std::string& reason) {
    // substr stops at the end of a shorter key, which then compares unequal. With the prefix "a/",
    // the key "ab/x" fails here and "a/x" gives "x"; a key equal to the prefix leaves nothing and
    // is refused below.
    if (key.substr(0, tree.prefix.size()) != tree.prefix) {
        reason = "the key is not below the prefix " + tree.prefix;
        return std::nullopt;
    }
    const std::string_view relative = key.substr(tree.prefix.size());
    std::string why;
    if (!SegmentsAreNames(relative, why)) {
        reason = "the key cannot name a file: " + why;
        return std::nullopt;
    }
    return std::string(relative);
}

std::string KeyOfRelativePath(const S3Location& tree, std::string_view relative) {
    return tree.prefix + std::string(relative);
}

}  // namespace korvane::storage
