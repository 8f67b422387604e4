// The language of the messages: the rule that picks it, and what
// korvane-batch prints under each kind of locale.
#include "i18n/Messages.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Plays the part of the catalogue lookup. Korean is left out on purpose of the list, yet the
// tables below expect "ko", so the rule has to pick Korean without asking for a catalogue.
bool OnlyEnglishAndFrench(const std::string& language) {
    return language == "en" || language == "fr";
}

// The portable locales of servers and containers speak English; Korean is
// the language of a Korean locale.
TEST(LanguageForLocaleTest, KoreanForKoreanLocalesEnglishOtherwise) {
    // The codeset and the modifier must not matter: "ko_KR.eucKR@x" is still Korean. "kok_IN" is
    // there against a bare prefix match, since its language code also begins with "ko" but is
    // another language and has to give English.
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {
        {nullptr, "en"},
        {"", "en"},
        {"C", "en"},
        {"POSIX", "en"},
        {"C.UTF-8", "en"},
        {"C.utf8", "en"},
        {"ko_KR.UTF-8", "ko"},
        {"ko", "ko"},
        {"ko_KR.eucKR@x", "ko"},
        {"en_US.UTF-8", "en"},
        {"en", "en"},
        {"fr_FR.UTF-8", "fr"},
        {"fr_CA@euro", "fr"},
        {"de_DE.UTF-8", "en"},
        {"ja_JP.UTF-8", "en"},
        {"kok_IN.UTF-8", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "(unset)");
        EXPECT_EQ(LanguageForLocale(c.locale, OnlyEnglishAndFrench), c.language);
    }
}

// LANGUAGE, a list of languages by preference, comes before the locale; a
// language without a catalogue gives way to the next one.
TEST(LanguageForLocaleTest, LanguageListFirst) {
    // "de:ja" has no usable entry, so the locale decides and gives Korean, while "de:fr" stops at
    // its second entry. A list that is empty or holds nothing but separators counts as unset: "::"
    // with the C locale gives English.
    const struct {
        const char* list;
        const char* locale;
        const char* language;
    } cases[] = {
        {"ko", "en_US.UTF-8", "ko"},    {"ko:en", "C.UTF-8", "ko"},
        {"en", "ko_KR.UTF-8", "en"},    {"fr_FR", "ko_KR.UTF-8", "fr"},
        {"de:fr", "ko_KR.UTF-8", "fr"}, {"de:ja", "ko_KR.UTF-8", "ko"},
        {"ko_KR.UTF-8", nullptr, "ko"}, {"", "ko_KR.UTF-8", "ko"},
        {nullptr, "fr_FR.UTF-8", "fr"}, {"::", "C", "en"},
    };
    for (const auto& c : cases) {
        // A null entry is replaced before the text is joined, because a std::string must not be
        // built from a null pointer.
        SCOPED_TRACE(std::string(c.list ? c.list : "(unset)") + " / " +
                     (c.locale ? c.locale : "(unset)"));
        EXPECT_EQ(LanguageForEnvironment(c.list, c.locale, OnlyEnglishAndFrench), c.language);
    }
}

// korvane-batch with only the given locale variables set.
std::vector<std::string> UnderLocale(const std::vector<std::string>& variables,
                                     const std::vector<std::string>& args) {
    // env takes its -u options first, then the assignments, then the command, so the pieces have
    // to be appended in this order. The four -u options drop what the test process itself may have
    // set; a case that names LANG sets it again afterwards.
    std::vector<std::string> command = {"/usr/bin/env", "-u",   "LC_ALL", "-u",      "LC_MESSAGES",
                                        "-u",           "LANG", "-u",     "LANGUAGE"};
    command.insert(command.end(), variables.begin(), variables.end());
    command.push_back(KorvaneBatchPath());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// The flag is the expected outcome for the whole program, not for the rule alone. French shows the
// difference: the stub above accepts it, but a run under fr_FR is expected to print English.
struct LocaleCase {
    std::vector<std::string> variables;
    bool english;
};

// de_DE and en_GB have no locale data here; they still pick English.
const LocaleCase kLocales[] = {
    {{"LANG=ko_KR.UTF-8"}, false},
    {{}, true},
    {{"LANG=C"}, true},
    {{"LANG=POSIX"}, true},
    {{"LANG=C.UTF-8"}, true},
    {{"LANG=en_US.UTF-8"}, true},
    {{"LANG=fr_FR.UTF-8"}, true},
    {{"LANG=de_DE.UTF-8"}, true},
    {{"LANG=en_GB.UTF-8"}, true},
    {{"LANG=ko_KR.UTF-8", "LC_ALL=en_US.UTF-8"}, true},
    {{"LANG=en_US.UTF-8", "LC_MESSAGES=ko_KR.UTF-8"}, false},
    {{"LANG=ko_KR.UTF-8", "LC_MESSAGES=C"}, true},
    {{"LANG=C.UTF-8", "LANGUAGE=ko"}, false},
    {{"LANG=ko_KR.UTF-8", "LANGUAGE=en"}, true},
    {{"LANG=C", "LANGUAGE=de:ko"}, false},
};

// The case without variables shows as just "locale:".
std::string Shown(const LocaleCase& c) {
    std::string shown = "locale:";
    for (const auto& v : c.variables)
        shown += " " + v;
    return shown;
}

class BatchLanguageTest : public testing::Test {
protected:
    // The two paths are built from dir in their initialisers, so dir has to stay declared before
    // them.
    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    void SetUp() override {
        MakeDir(src);
        MakeDir(dst);
    }
};

TEST_F(BatchLanguageTest, TheFourSummariesInEachLanguage) {
    const struct {
        int good, broken;
        const char* korean;
        const char* english;
    } summaries[] = {
        {0, 0, "jpeg 파일 없음!\n", "No JPEG files!\n"},
        {2, 0, "2개의 파일 전부 처리 완료!\n", "All 2 files processed!\n"},
        {0, 2, "2개의 파일중 하나도 처리 못함!\n", "None of the 2 files could be processed!\n"},
        {1, 2, "3개의 파일중 1개 처리함\n", "Processed 1 of 3 files\n"},
    };
    for (const auto& s : summaries) {
        // A new pair of folders for each summary keeps the counts exact: the last row needs one
        // good and two broken files, three in all. The locales of one summary share the pair, so
        // later runs find the results of earlier ones.
        TempDir run;
        const std::string from = run / "src", to = run / "dst";
        MakeDir(from);
        MakeDir(to);
        for (int i = 0; i < s.good; ++i)
            WritePhoto(from + "/good" + std::to_string(i) + ".jpg", 32, 24);
        for (int i = 0; i < s.broken; ++i)
            WriteText(from + "/broken" + std::to_string(i) + ".jpg", "not a picture");
        for (const LocaleCase& c : kLocales) {
            SCOPED_TRACE(Shown(c));
            const ProgramResult result = RunProgram(UnderLocale(c.variables, {from, to}));
            // The whole standard output is compared, so one extra line there, such as a progress
            // or failure line, fails the test.
            EXPECT_EQ(result.out, c.english ? s.english : s.korean);
        }
    }
}

TEST_F(BatchLanguageTest, HelpInEachLanguage) {
    for (const LocaleCase& c : kLocales) {
        SCOPED_TRACE(Shown(c));
        const ProgramResult result = RunProgram(UnderLocale(c.variables, {"--help"}));
        EXPECT_EQ(result.status, 0);
        if (c.english) {
            // Searching backwards from position 0 can match at the very start only, so this tests
            // for a prefix.
            EXPECT_EQ(result.out.rfind("Usage: korvane-batch [options] SOURCE RESULT\n", 0), 0u);
            EXPECT_NE(result.out.find("  -q, --quality N     save quality (1-100, default 80)\n"),
                      std::string::npos);
            // No Hangul (its UTF-8 lead bytes are 0xEA-0xED) is left over.
            EXPECT_EQ(result.out.find_first_of("\xEA\xEB\xEC\xED"), std::string::npos);
        } else {
            EXPECT_EQ(result.out.rfind("사용법: korvane-batch [옵션] SOURCE RESULT\n", 0), 0u);
        }
    }
}

TEST_F(BatchLanguageTest, ProgressLineInEachLanguage) {
    WritePhoto(src + "/a.jpg", 32, 24);
    // Picked by position: entry 0 is Korean and entry 5 is en_US. A row inserted before them in
    // kLocales would change what is tested here.
    for (const LocaleCase& c : {kLocales[0], kLocales[5]}) {
        SCOPED_TRACE(Shown(c));
        // Starts at -1, so a status that was not filled in cannot pass for success.
        int status = -1;
        const std::string shown = RunOnTerminal(UnderLocale(c.variables, {src, dst}), status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(shown.find(c.english ? " files/s  " : " 파일/초  남은 시간 "), std::string::npos)
            << shown;
    }
}

}  // namespace
