#pragma once

#include <string>

// What the command line asks for.
struct CommandLineOptions {
    bool showHelp = false;
    bool showVersion = false;
    unsigned quality = 80;
    bool subfolders = false;
    bool resize = false;
    unsigned sizeLimit = 1024;
    int rotation = 0;
    std::string sourceFolder;
    std::string resultFolder;
};

// Fills options from argv; on a bad command line returns false with a
// one-line explanation in error.
bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error);

std::string UsageText();
