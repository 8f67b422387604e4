#include "i18n/Messages.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace korvane {

namespace {

constexpr const char* kDomain = "korvane";

std::string g_language = "ko";
std::string g_localeDir;
// What SelectLanguage wrote into LANGUAGE, and the user's value before it.
std::string g_writtenLanguage;
std::optional<std::string> g_userLanguage;

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableFolder() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return {};
    path.resize(static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// The first folder that holds the English catalogue, which every build
// makes: KORVANE_LOCALEDIR, then share/locale next to the program's bin
// folder (an installed tree, or the build tree, whose programs sit one
// folder below it), then the configured install folder.
std::string FindLocaleDir() {
    std::string candidates[3];
    if (const char* dir = std::getenv("KORVANE_LOCALEDIR")) candidates[0] = dir;
    const std::string exeFolder = ExecutableFolder();
    if (!exeFolder.empty()) candidates[1] = exeFolder + "/../share/locale";
    candidates[2] = KORVANE_INSTALL_LOCALEDIR;
    for (const std::string& dir : candidates)
        if (!dir.empty() && IsFile(dir + "/en/LC_MESSAGES/korvane.mo")) return dir;
    return KORVANE_INSTALL_LOCALEDIR;
}

bool HasCatalogue(const std::string& language) {
    return IsFile(g_localeDir + "/" + language + "/LC_MESSAGES/korvane.mo");
}

const char* MessagesLocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

}  // namespace

std::string LanguageForLocale(const char* localeName, bool (*hasCatalogue)(const std::string&)) {
    const std::string_view name = localeName ? localeName : "";
    // The portable locales of servers and containers speak English.
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) return "en";
    const std::string language(name.substr(0, name.find_first_of("_.@")));
    if (language == "ko") return "ko";
    return hasCatalogue(language) ? language : "en";
}

std::string LanguageForEnvironment(const char* languageList, const char* localeName,
                                   bool (*hasCatalogue)(const std::string&)) {
    std::string_view list = languageList ? languageList : "";
    while (!list.empty()) {
        const size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        const std::string language(entry.substr(0, entry.find_first_of("_.@")));
        if (language.empty()) continue;
        if (language == "ko" || hasCatalogue(language)) return language;
    }
    return LanguageForLocale(localeName, hasCatalogue);
}

void SelectLanguage() {
    // Only what the messages need: numbers and the rest keep the C rules.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    g_localeDir = FindLocaleDir();
    // A LANGUAGE that an earlier call wrote is not the user's: theirs is
    // the one it replaced.
    const char* list = std::getenv("LANGUAGE");
    if (!g_writtenLanguage.empty() && list && g_writtenLanguage == list) {
        list = g_userLanguage ? g_userLanguage->c_str() : nullptr;
    } else {
        g_userLanguage = list ? std::optional<std::string>(list) : std::nullopt;
    }
    g_language = LanguageForEnvironment(list, MessagesLocaleFromEnvironment(), HasCatalogue);
    bindtextdomain(kDomain, g_localeDir.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    if (g_language == "ko") {
        if (!g_writtenLanguage.empty()) {
            if (g_userLanguage)
                setenv("LANGUAGE", g_userLanguage->c_str(), 1);
            else
                unsetenv("LANGUAGE");
            g_writtenLanguage.clear();
        }
        return;
    }
    // gettext reads LANGUAGE before the locale, but not under the "C"
    // locale, which is what a locale without installed data falls back to;
    // C.UTF-8 is built into the C library and lets LANGUAGE work.
    setenv("LANGUAGE", g_language.c_str(), 1);
    g_writtenLanguage = g_language;
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::string_view(messages) == "C") std::setlocale(LC_MESSAGES, "C.UTF-8");
}

const char* Tr(const char* korean) {
    if (g_language == "ko") return korean;
    return dgettext(kDomain, korean);
}

const char* TrN(const char* korean, unsigned long n) {
    if (g_language == "ko") return korean;
    return dngettext(kDomain, korean, korean, n);
}

const std::string& CurrentLanguage() {
    return g_language;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

}  // namespace korvane
