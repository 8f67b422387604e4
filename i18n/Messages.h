#pragma once

#include <string>

namespace korvane {

// The program's messages in the user's language, through GNU gettext. The
// Korean texts are the message ids, so Korean needs no catalogue and its
// texts stay exactly as written; the other languages come from the
// catalogues korvane.mo under share/locale/<lang>/LC_MESSAGES.

// Chooses the language from the environment (LANGUAGE, then LC_ALL,
// LC_MESSAGES, LANG: English under the portable locales C and POSIX) and
// binds the catalogues; call once at start, and again after anything that
// resets the locale (QApplication does).
void SelectLanguage();

// The translation of a Korean message id, UTF-8; the id itself in Korean.
// A printf format stays one for the compiler's checks.
const char* Tr(const char* korean) __attribute__((format_arg(1)));

// Tr for a text about n things: the translation's plural form for n (Korean
// has one form for every number).
const char* TrN(const char* korean, unsigned long n) __attribute__((format_arg(1)));

// A printf format filled in, most often a translated one: the values go
// into the text where the translation puts them.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of an errno value in the user's language, for reasons that carry
// a system error ("no such file or directory"); use it instead of strerror.
std::string ErrnoText(int error);

// Marks a text for extraction where it is not translated at once (a
// constant that is passed through Tr later).
constexpr const char* TrNoop(const char* korean) {
    return korean;
}

// The language chosen by SelectLanguage: "ko", or a language with a
// catalogue ("en" when no other fits).
const std::string& CurrentLanguage();

// The rule behind SelectLanguage, without the environment: the language for
// the locale name that LC_ALL, LC_MESSAGES or LANG gives (the first that is
// set and not empty; nullptr for none), given which languages have a
// catalogue.
std::string LanguageForLocale(const char* localeName, bool (*hasCatalogue)(const std::string&));

// The whole rule: the first language of LANGUAGE's list (colon-separated,
// nullptr for unset) that is Korean or has a catalogue, else the locale's.
std::string LanguageForEnvironment(const char* languageList, const char* localeName,
                                   bool (*hasCatalogue)(const std::string&));

}  // namespace korvane
