#pragma once

#include <cstdio>
#include <memory>

namespace korvane {

// A C stream that is closed on every path out of its scope.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

}  // namespace korvane
