#pragma once

#include "batch/QualityTarget.h"

#include <functional>

namespace korvane {

// What a search chose.
struct QualityChoice {
    int quality = 0;   // the quality of the result
    bool met = false;  // false: no probed quality met the target (the fallback)
    int probes = 0;    // encodes made
};

// The one search over the integer qualities [rangeMin, rangeMax] for both
// goals: bisection with the midpoint rounded down, at most
// ceil(log2(range size)) + 1 probes, none twice.
//
// Ssim (passes at high qualities): a probe that meets the target moves the
// upper end below it, one that fails the lower end above it. The answer is
// the smallest probed quality that met the target and above which no probed
// quality failed; when none met, the range's top.
// MaxSize (passes at low qualities), the mirror: a probe that fits moves the
// lower end above it, one that does not the upper end below it. The answer
// is the largest probed quality that fits and below which no probed quality
// failed; when none fits, the range's bottom.
//
// Neither rule assumes that the probes' outcomes are monotonic in the
// quality; they hold by construction, since every failed probe lies on one
// side of every met one. The answer is always the last probe that met the
// target or, when none did, the last probe: a caller keeps just those two
// encodings. meets(quality) makes one probe; it returns false as well on a
// failure the caller records (and stop is then true: the search ends).
QualityChoice SearchQuality(const QualityTarget& target, const std::function<bool(int)>& meets,
                            const bool* stop = nullptr);

}  // namespace korvane
