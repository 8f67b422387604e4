#pragma once

#include <string>

namespace korvane {

// Text that reaches a terminal made harmless, the way `ls` quotes names: a
// file name (or a library's message) may hold bytes that a terminal obeys
// (ESC sequences set the title or clear the screen, CR overwrites a line).
// Printable UTF-8, Korean included, stays as it is; everything else is
// written out: \e, \r, \n, \t, \a, \b, \f, \v for those controls, \\ for a
// backslash (so what is shown reads back one way), and \xHH for each byte
// of any other control (C0, DEL, C1 in UTF-8), of a bidirectional override
// or isolate, and of a sequence that is not UTF-8.
std::string TerminalText(const std::string& text);

// The same for a text of several lines: its line feeds stay.
std::string TerminalLines(const std::string& text);

}  // namespace korvane
