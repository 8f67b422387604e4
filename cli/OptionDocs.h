#pragma once

#include <string>

namespace korvane {

// The texts made from the option table (OptionTable.h): the help, the
// OPTIONS sections of the manual pages and the bash completion. The
// committed pages and completion are these texts; the test OptionDocsMatch
// keeps them so, and the build target option-docs writes them again.

// --help, in the current language.
std::string UsageText();

// The entries of a manual page's OPTIONS section, in the current language:
// for each option ".TP", the line of its names, its paragraph.
std::string ManualOptions();

// data/completion/korvane-batch.
std::string BashCompletion();

// What `korvane-batch --print-options=WHAT` prints: "help" (as --help),
// "man-ko" and "man-en" (ManualOptions in that language), "bash". False
// with the reason for another WHAT, or for English without its catalogue.
// A build tool's request, in English, and no option of the table.
bool PrintOptions(const std::string& what, std::string& text, std::string& error);

}  // namespace korvane
