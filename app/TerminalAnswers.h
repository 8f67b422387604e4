#pragma once

namespace korvane {

// `korvane --help` and `korvane --version` (also -h) answer on the terminal
// instead of opening the dialog: true when an argument before "--" asked,
// after printing the answer on stdout.
bool AnswerOnTerminal(int argc, const char* const argv[]);

// The usage text of `korvane --help`.
const char* DialogUsageText();

}  // namespace korvane
