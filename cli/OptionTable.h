#pragma once

#include "cli/CommandLine.h"

#include <string>
#include <vector>

namespace korvane {

// What the shell completion offers for the word after an option.
enum class NextWord {
    Usual,    // a flag: another option, or a folder
    Nothing,  // a number, a size, a pattern; or nothing may follow (--help)
    File,     // a file name
    Word,     // one of the row's words
    Prefix,   // the row's word, which the user goes on typing (no space after it)
};

// One option of korvane-batch: all that the parser, the help, the OPTIONS
// sections of the manual pages and the shell completion know of it. The
// texts are Korean, marked for translation (their English is in po/en.po);
// the ranges and defaults are the settings' own constants
// (batch/BatchSettings.h, batch/QualityTarget.h), which the dialog uses too.
struct OptionRow {
    const char* longName;             // "quality" for --quality
    char shortName = 0;               // 'q' for -q; 0 for none
    const char* valueName = nullptr;  // "N"; nullptr for a flag
    // The help's description: lines split by '\n', without the names, which
    // the help sets in front (OptionsHelp).
    const char* help = nullptr;
    // The manual page's paragraph (roff), below the names' line.
    const char* manual = nullptr;
    // A flag: the setting that it turns on.
    bool& (*flag)(CommandLineOptions& options) = nullptr;
    // An option with a value: what the value does to the options; false with
    // the reason when it is refused. Called for the last value given, or for
    // every value of a repeatable option, in the table's order.
    bool (*apply)(const std::string& value, CommandLineOptions& options,
                  std::string& error) = nullptr;
    NextWord next = NextWord::Usual;
    const char* words = nullptr;  // Word and Prefix: the words, space-separated
    bool repeatable = false;      // may be given again; every value counts

    bool TakesValue() const { return valueName != nullptr; }
    // "-q" (empty for none) and "--quality".
    std::string ShortOption() const;
    std::string LongOption() const;
    // "-q,--quality" as CLI11 takes names.
    std::string Names() const;
};

// Every option, in the order of the help and the manual pages.
const std::vector<OptionRow>& OptionTable();

}  // namespace korvane
