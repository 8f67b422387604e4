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
    // The user agrees that RESULT may be SOURCE itself.
    bool inPlace = false;
};

// Fills options from argv; on a bad command line returns false with a
// one-line explanation in error.
bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error);

// The folders of a parsed command line, before any file is read: SOURCE a
// folder that can be listed, RESULT a folder that can be written, and not
// the same folder unless inPlace. False with a one-line sentence in error.
bool CheckFolders(const CommandLineOptions& options, std::string& error);

std::string UsageText();

}  // namespace korvane
