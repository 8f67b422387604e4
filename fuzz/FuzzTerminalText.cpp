// The escaping of text for the terminal on any bytes: what comes out holds
// no control of any kind and reads back as exactly what went in.
#include "cli/TerminalText.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace korvane;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// Accepts only 0-9 and upper-case A-F, so an escape written with lower-case digits aborts the run.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    std::abort();
}

std::string ReadBack(const std::string& shown) {
    // Pairs: an escape letter at an even index, then the byte it stands for, so n at 4 gives the
    // line feed at 5. The letter after \x1b must not be a hex digit, or that escape would swallow
    // it.
    static const char kNamed[] = "e\x1br\rn\nt\ta\ab\bf\fv\v\\\\";
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            text += shown[i];
            continue;
        }
        Require(i + 1 < shown.size());
        const char what = shown[++i];
        if (what == 'x') {
            Require(i + 2 < shown.size());
            text += static_cast<char>(HexDigit(shown[i + 1]) * 16 + HexDigit(shown[i + 2]));
            i += 2;
            continue;
        }
        const char* named = std::strchr(kNamed, what);
        // An odd index means strchr met a byte value, not a letter.
        Require(named && (named - kNamed) % 2 == 0);
        text += named[1];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = TerminalText(text);
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        Require(byte >= 0x20 && byte != 0x7F);
        // No C1 control in UTF-8, no bidirectional override or isolate.
        if (byte == 0xC2 && i + 1 < shown.size())
            Require(static_cast<unsigned char>(shown[i + 1]) >= 0xA0);
        // E2 80 AA to E2 80 AE encode U+202A to U+202E; the check after this one covers U+2066 to
        // U+2069.
        if (byte == 0xE2 && i + 2 < shown.size() &&
            static_cast<unsigned char>(shown[i + 1]) == 0x80)
            Require(shown[i + 2] < '\xAA' || shown[i + 2] > '\xAE');
        if (byte == 0xE2 && i + 2 < shown.size() &&
            static_cast<unsigned char>(shown[i + 1]) == 0x81)
            Require(shown[i + 2] < '\xA6' || shown[i + 2] > '\xA9');
    }
    // Has to follow the loop: that has ruled out NUL, which strchr would find at the table's
    // terminator, index 18, leaving named[1] past the array.
    Require(ReadBack(shown) == text);
    return 0;
}
