#pragma once

#include "batch/BatchSettings.h"

#include <string>

namespace korvane {

// What the command line asks for: the engine's settings, the rotation and
// the two requests that run no batch.
struct CommandLineOptions {
    bool showHelp = false;
    bool showVersion = false;
    int rotation = RotateNone;
    BatchSettings settings;
    std::string reportPath;  // --report: a JSON line per file; none when empty
};

// Fills options from argv; on a bad command line returns false with a
// one-line explanation in error.
bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error);

std::string UsageText();

}  // namespace korvane
