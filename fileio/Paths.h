#pragma once

#include <string>

namespace korvane {

// True when the path ends in ".jpg" (and is longer than that) or in ".jpeg"
// (and is longer than that), ASCII letter case ignored.
bool IsJpegName(const std::string& path);

// The text without white space (space, \t, \n, \v, \f, \r) at either end.
std::string TrimWhiteSpace(const std::string& text);

// The path with all trailing '/' replaced by exactly one.
std::string WithOneTrailingSlash(const std::string& path);

// The path with all trailing '/' removed.
std::string WithoutTrailingSlashes(const std::string& path);

}  // namespace korvane
