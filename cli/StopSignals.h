#pragma once

#include <atomic>

namespace korvane {

// SIGINT, SIGTERM and SIGHUP: the first asks the run to stop (the job state
// becomes stopValue); a second one ends the program at once, after removing
// the staging files in flight, with the status of that signal. SIGXFSZ is
// ignored, so a write beyond RLIMIT_FSIZE fails that one file (EFBIG)
// instead of killing the process.
void InstallStopSignals(std::atomic<int>& jobState, int stopValue);

}  // namespace korvane
