/*
 * Works on the text of a path alone, without asking the file system whether anything exists.
 */
#include "fileio/Paths.h"

namespace korvane {

namespace {

// Only text is lowered, so suffix must come in lower case; a text no longer than the suffix fails.
bool EndsWithNoCase(const std::string& text, const char* suffix, size_t suffixLength) {
    if (text.size() <= suffixLength) return false;
    const size_t start = text.size() - suffixLength;
    for (size_t i = 0; i < suffixLength; ++i) {
        char c = text[start + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

}  // namespace

bool IsJpegName(const std::string& path) {
    return EndsWithNoCase(path, ".jpg", 4) || EndsWithNoCase(path, ".jpeg", 5);
}

std::string TrimWhiteSpace(const std::string& text) {
    const size_t last = text.find_last_not_of(kWhiteSpace);
    if (last == std::string::npos) return std::string();
    const size_t first = text.find_first_not_of(kWhiteSpace);
    // For "  a b " first is 2 and last is 4, so 3 characters remain, inner space included.
    return text.substr(first, last - first + 1);
}

std::string WithoutTrailingSlashes(const std::string& path) {
    const size_t last = path.find_last_not_of('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// Both "/" and an empty path give "/", since nothing is left of either once trimmed.
std::string WithOneTrailingSlash(const std::string& path) {
    return WithoutTrailingSlashes(path) + "/";
}

}  // namespace korvane
