#pragma once

#include "batch/RunProgress.h"
#include "batch/RunTotals.h"

#include <QString>

#include <cstdint>

namespace korvane {

// The texts a run shows beside its numbers, in the user's language.

// "12/372 · 64.7 files/s · 0:04 left": files ended of the total, the rate and
// the time left at the pace of the bytes done; only the counts until a file
// has ended.
QString ProgressText(const RunProgress& progress, int64_t elapsedMs);

// A duration as M:SS, or H:MM:SS from an hour on.
QString DurationText(int64_t seconds);

// A byte count with the digits grouped: 92,405,120.
QString ByteCountText(uint64_t bytes);

// A size for people: 88.1 MB, 512.0 kB, 900 B (powers of 1000).
QString SizeText(uint64_t bytes);

// The summary's figures, one per line: sizes before and after with the
// saving, the exact bytes, the time taken and the counts by outcome.
QString TotalsText(const RunTotals& totals);

}  // namespace korvane
