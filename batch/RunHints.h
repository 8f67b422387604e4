#pragma once

#include "batch/BatchSettings.h"
#include "batch/RunTotals.h"

#include <string>
#include <vector>

namespace korvane {

// What a run found beside its figures that a setting would change: JPEG
// files only in subfolders without the subfolder setting, pictures that
// were enlarged and grew, a run whose files were all skipped as current.
// filesInSubfolders: the JPEG files below the top folder, counted only
// when the top folder has none and subfolders are off.
std::vector<std::string> RunHints(const BatchSettings& settings, const RunTotals& totals,
                                  int filesInSubfolders);

}  // namespace korvane
