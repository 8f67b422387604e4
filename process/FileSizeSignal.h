#pragma once

namespace korvane {

// SIGXFSZ ignored: a write beyond RLIMIT_FSIZE then fails that one file
// (EFBIG) instead of killing the process. For every host of the engine.
void IgnoreFileSizeSignal();

}  // namespace korvane
