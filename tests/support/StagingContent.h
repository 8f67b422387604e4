#pragma once

// A staging file emptied for a fresh content, through its stream: what a
// writer that starts over would do.

#include "fileio/StagingFile.h"

#include <unistd.h>
#include <cstdio>

inline bool EmptyStaging(korvane::CStagingFile& staging) {
    FILE* stream = staging.Stream();
    if (!stream || std::fflush(stream) != 0 || ftruncate(fileno(stream), 0) != 0) return false;
    std::rewind(stream);
    return true;
}
