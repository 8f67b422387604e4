/*
 * Rewrites text so that a terminal shows it instead of obeying it. Both public functions run the
 * same loop, which decodes one UTF-8 sequence at a time and then copies it, writes its short name
 * or writes each of its bytes in hex. Every input byte reaches the output in one of these forms
 * and in order, so nothing is dropped. The two functions differ only in whether a line feed
 * survives.
 */
#include "cli/TerminalText.h"

#include <cstdint>

namespace korvane {

namespace {

// The length of the UTF-8 sequence at text[pos] and its code point; 0 when
// the bytes there are not UTF-8 (a stray continuation byte, a cut or
// overlong sequence, a surrogate, beyond U+10FFFF).
size_t DecodeUtf8(const std::string& text, size_t pos, uint32_t& codePoint) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they are
    // refused along with stray continuation bytes. minimum catches the overlong forms that the
    // lead byte does not show: E0 80 AF decodes to 0x2F, below 0x800.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Compared by subtraction, which cannot wrap because the caller keeps pos below the size.
    if (text.size() - pos < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: EA B0 80 goes from 0xA to 0x2B0 to 0xAC00.
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF) return 0;
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
    return length;
}

// Code points a terminal acts on or that reorder what is shown around them.
bool IsHarmful(uint32_t codePoint) {
    return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F) ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

const char* NamedEscape(unsigned char byte) {
    switch (byte) {
        case 0x1B:
            return "\\e";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        case '\t':
            return "\\t";
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\v':
            return "\\v";
        case '\\':
            return "\\\\";
        default:
            return nullptr;
    }
}

std::string Escaped(const std::string& text, bool keepLineFeeds);

void AppendHex(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

}  // namespace

std::string TerminalText(const std::string& text) {
    return Escaped(text, false);
}

std::string TerminalLines(const std::string& text) {
    return Escaped(text, true);
}

namespace {

std::string Escaped(const std::string& text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        uint32_t codePoint = 0;
        const size_t length = DecodeUtf8(text, pos, codePoint);
        if (length == 0) {
            // Moves on by one byte only, so a good character after a broken one still shows: E2 41
            // gives \xE2 and then A.
            AppendHex(out, static_cast<unsigned char>(text[pos++]));
            continue;
        }
        if (length == 1) {
            // Tested first, since NamedEscape would turn the line feed into \n.
            if (keepLineFeeds && text[pos] == '\n')
                out += '\n';
            else if (const char* named = NamedEscape(static_cast<unsigned char>(text[pos])))
                out += named;
            else if (IsHarmful(codePoint))
                AppendHex(out, static_cast<unsigned char>(text[pos]));
            else
                out += text[pos];
        } else if (IsHarmful(codePoint)) {
            // The whole sequence is spelled out, so U+202E becomes \xE2\x80\xAE.
            for (size_t i = 0; i < length; ++i)
                AppendHex(out, static_cast<unsigned char>(text[pos + i]));
        } else {
            out.append(text, pos, length);
        }
        pos += length;
    }
    return out;
}

}  // namespace

}  // namespace korvane
