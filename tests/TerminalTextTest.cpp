/*
 * Feeds byte strings to TerminalText and TerminalLines and compares the escaped result exactly.
 * Escapes come out as a short form such as \e or as one \xNN for each byte, so a multi-byte
 * character that is refused shows all its bytes.
 */
#include "cli/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

// What a name looks like on the terminal: printable text, Korean included,
// as it is; everything a terminal would act on written out.
TEST(TerminalText, ShowsControlsEscapedAndTextAsItIs) {
    // text is a std::string so that a case can hold a NUL. Some literals are split because a hex
    // escape swallows following hex digits: "\x9b2J" would read the 2 as part of the escape.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"Plain", "2024/a photo.jpg", "2024/a photo.jpg"},
        {"Korean", "사진/가을.jpg", "사진/가을.jpg"},
        {"TitleAndClear", "\x1b]0;PWNED\x07\x1b[2J", "\\e]0;PWNED\\a\\e[2J"},
        {"CarriageReturnAndLineFeed", "a\rb\nc", "a\\rb\\nc"},
        {"Tab", "a\tb", "a\\tb"},
        {"OtherC0AndDel", std::string("a\x01\x7f", 3) + std::string(1, '\0'), "a\\x01\\x7F\\x00"},
        {"Backslash", "a\\e", "a\\\\e"},
        {"C1InUtf8",
         "\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},
        {"NoBreakSpaceStays",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"BidiOverride",
         "\xe2\x80\xae"
         "gpj.exe",
         "\\xE2\\x80\\xAEgpj.exe"},
        {"BidiIsolate",
         "\xe2\x81\xa6"
         "x",
         "\\xE2\\x81\\xA6x"},
        {"NotUtf8", "caf\xe9", "caf\\xE9"},
        {"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
        {"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"CutSequence", "\xea\xb0", "\\xEA\\xB0"},
        {"FourBytes", "\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.text), c.shown);
    }
}

TEST(TerminalText, LinesKeepTheirLineFeedsOnly) {
    // Both line feeds survive, where TerminalText would write \n; the carriage return and the
    // escape are still written out.
    EXPECT_EQ(TerminalLines("one\ntwo\r\x1b[2J\n"), "one\ntwo\\r\\e[2J\n");
}

}  // namespace
