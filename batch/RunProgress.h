#pragma once

#include <cstdint>

namespace korvane {

// How far a run has got, as its files end in whatever order they end (the
// largest start first): the files ended of those counted (entries the walk
// left alone end as they are met) and the bytes of their sources of the
// bytes planned. Retries move nothing.
struct RunProgress {
    int filesEnded = 0;
    int filesTotal = 0;
    uint64_t bytesEnded = 0;
    uint64_t bytesPlanned = 0;
};

// The time left in seconds at the pace so far, from the bytes done of the
// bytes planned (the files when no byte is known); -1 before anything ended.
inline double RemainingSeconds(const RunProgress& progress, double elapsedSeconds) {
    double done = 0, planned = 0;
    if (progress.bytesPlanned > 0 && progress.bytesEnded > 0) {
        done = static_cast<double>(progress.bytesEnded);
        planned = static_cast<double>(progress.bytesPlanned);
    } else {
        done = progress.filesEnded;
        planned = progress.filesTotal;
    }
    if (done <= 0 || elapsedSeconds <= 0) return -1;
    return planned > done ? elapsedSeconds * (planned - done) / done : 0;
}

}  // namespace korvane
