#pragma once

#include "batch/BatchSettings.h"
#include "batch/RunTotals.h"

#include <cstdint>
#include <string>

namespace korvane {

// The texts that tell a terminal user what a run did, in the user's language.

// The line after the summary: bytes before and after with the saving, the
// time, the files by outcome and the files of other kinds left out.
std::string SummaryDetails(const RunTotals& totals);

// What follows the details when the results were not coded as usual
// ("; lossless", "; progressive"); empty otherwise.
std::string CodingMode(bool lossless, bool progressive);

// A dry run's totals: what it would process, skip and fail.
std::string DryRunTotals(const RunTotals& totals, int otherShard);

// A dry run's line for one entry: "path: decision".
std::string PlannedLine(const std::string& path, PlannedAction action, const std::string& reason);

// 999 B, 1.5 kB, 173.2 MB: decimal units, one decimal place from a kilobyte up.
std::string ByteSize(uint64_t bytes);

}  // namespace korvane
