#pragma once

#include "batch/BatchSettings.h"
#include "cli/OptionDocs.h"  // UsageText

#include <string>
#include <vector>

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
    // --quiet: the summary's first line, the failures and the warnings only.
    bool quiet = false;

    // Beyond one file system: a list instead of the walk, progress for logs.
    std::string filesFrom;            // --files-from: the list ("-": standard input)
    bool nulSeparated = false;        // -0: the list's names end in NUL bytes
    unsigned progressLogSeconds = 0;  // --progress-log: a log line this often; 0: automatic
};

// Fills options from argv; on a bad command line returns false with a
// one-line explanation in error.
bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error);

// The folders of a parsed command line, before any file is read: SOURCE a
// folder that can be listed, RESULT a folder that can be written, and not
// the same folder unless inPlace. A missing RESULT is made with its parents,
// except in a dry run, which sets *resultMissing instead. False with a
// one-line sentence in error.
bool CheckFolders(const CommandLineOptions& options, std::string& error,
                  bool* resultMissing = nullptr);

// Every option name of the table ("-q", "--quality", ...) and whether it
// takes a value, for the checks that keep the help, the manual pages and
// the completion in step.
struct OptionName {
    std::string name;
    bool takesValue;
};
std::vector<OptionName> OptionNames();

}  // namespace korvane
