#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstddef>

namespace korvane::fastencode {

// Runs work(i) for every band, on the arena's threads when parallel; false
// when any call returned false (the bands not yet begun are left then).
template <typename Work>
bool ForEachBand(size_t count, bool parallel, Work&& work) {
    if (!parallel) {
        for (size_t i = 0; i < count; ++i)
            if (!work(i)) return false;
        return true;
    }
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const auto& range) {
        for (size_t i = range.begin(); i < range.end() && !failed.load(); ++i)
            if (!work(i)) failed = true;
    });
    return !failed;
}

}  // namespace korvane::fastencode
