// The options as the parser knows them, against every place that describes
// them: the help in both languages, the English and Korean manual pages and
// the bash completion. An option added to one and not the others fails here.
#include "batch/BatchSettings.h"
#include "cli/CommandLine.h"
#include "cli/OptionTable.h"
#include "i18n/Messages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace korvane;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The option names in a piece of text: "-q", "--quality", "-0", not "a-b",
// "---" or a number such as "-1.5".
std::vector<std::string> NamesIn(const std::string& text) {
    static const std::regex kName(R"((^|[^\w-])(--?[A-Za-z][\w-]*|-[0-9](?![\w.])))");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kName);
         it != std::sregex_iterator(); ++it)
        names.push_back((*it)[2]);
    return names;
}

std::set<std::string> ParserNames() {
    std::set<std::string> names;
    for (const OptionName& option : OptionNames())
        names.insert(option.name);
    return names;
}

// Each name to the number of entries that describe it.
using Entries = std::map<std::string, int>;

std::set<std::string> Keys(const Entries& entries) {
    std::set<std::string> keys;
    for (const auto& [name, count] : entries)
        keys.insert(name);
    return keys;
}

void ExpectOneEntryEach(const Entries& entries) {
    for (const auto& [name, count] : entries)
        EXPECT_EQ(count, 1) << name << " is described " << count << " times";
}

// The help's option entries: the lines that begin with an option, with the
// names before the description (two spaces, then "-x, --long VALUE").
Entries HelpEntries(const std::string& help) {
    static const std::regex kEntry(R"(^  (-\w, |    )--[\w-]+)");
    Entries entries;
    for (const std::string& line : Lines(help)) {
        std::smatch match;
        if (!std::regex_search(line, match, kEntry)) continue;
        for (const std::string& name : NamesIn(match.str())) {
            SCOPED_TRACE(line);
            ++entries[name];
        }
    }
    return entries;
}

// A line of roff as it reads: "\-" a dash, font changes a space.
std::string RoffText(const std::string& line) {
    static const std::regex kFont(R"(\\f[RBIP])");
    static const std::regex kDash(R"(\\-)");
    return std::regex_replace(std::regex_replace(line, kFont, " "), kDash, "-");
}

// A manual page's option entries: the line after each .TP of the section
// that follows ".SH <title>".
Entries ManualEntries(const std::string& path, const std::string& title) {
    Entries entries;
    bool inSection = false;
    bool afterTp = false;
    for (const std::string& line : Lines(ReadText(path))) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH " + title;
            continue;
        }
        if (!inSection) continue;
        if (line == ".TP") {
            afterTp = true;
            continue;
        }
        if (!afterTp) continue;
        afterTp = false;
        for (const std::string& name : NamesIn(RoffText(line)))
            ++entries[name];
    }
    return entries;
}

// The words the completion offers after a dash.
std::set<std::string> CompletionOptions(const std::string& script) {
    const size_t start = script.find("if [[ $cur == -* ]]");
    EXPECT_NE(start, std::string::npos);
    const size_t open = script.find("compgen -W '", start);
    const size_t close = script.find('\'', open + 12);
    const std::vector<std::string> names = NamesIn(script.substr(open + 12, close - open - 12));
    return std::set<std::string>(names.begin(), names.end());
}

// The option names of the case arm that completes nothing after them
// (the value options whose value is a number or a size).
std::set<std::string> CompletedValueOptions(const std::string& script) {
    std::set<std::string> names;
    static const std::regex kArm(R"(^\s+(-[-\w| ]+)\)$)");
    for (const std::string& line : Lines(script)) {
        std::smatch match;
        if (!std::regex_match(line, match, kArm)) continue;
        for (const std::string& name : NamesIn(match[1]))
            names.insert(name);
    }
    return names;
}

class EnglishMessages {
public:
    EnglishMessages() {
        setenv("LC_ALL", "en_US.UTF-8", 1);
        SelectLanguage();
    }
    ~EnglishMessages() {
        setenv("LC_ALL", "ko_KR.UTF-8", 1);
        SelectLanguage();
    }
    EnglishMessages(const EnglishMessages&) = delete;
    EnglishMessages& operator=(const EnglishMessages&) = delete;
};

TEST(OptionDocs, TheParserKnowsTheUsualOptions) {
    // A guard for the readers below: were they to find nothing, every
    // comparison would pass.
    const std::set<std::string> names = ParserNames();
    for (const char* name : {"-q", "--quality", "-n", "--dry-run", "--min-saving", "--quiet"})
        EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_GT(names.size(), 20u);
}

TEST(OptionDocs, TheHelpDescribesEveryOptionOnceInEachLanguage) {
    {
        SCOPED_TRACE("Korean");
        const Entries entries = HelpEntries(UsageText());
        EXPECT_EQ(Keys(entries), ParserNames());
        ExpectOneEntryEach(entries);
    }
    const EnglishMessages english;
    ASSERT_EQ(CurrentLanguage(), "en");
    SCOPED_TRACE("English");
    const Entries entries = HelpEntries(UsageText());
    EXPECT_EQ(Keys(entries), ParserNames());
    ExpectOneEntryEach(entries);
}

TEST(OptionDocs, EachManualPageDescribesEveryOptionOnce) {
    const struct {
        const char* path;
        const char* section;
    } pages[] = {{"/docs/man/korvane-batch.1", "OPTIONS"},
                 {"/docs/man/ko/korvane-batch.1", "옵션"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        const Entries entries =
            ManualEntries(std::string(KORVANE_SOURCE_DIR) + page.path, page.section);
        EXPECT_EQ(Keys(entries), ParserNames());
        ExpectOneEntryEach(entries);
    }
}

TEST(OptionDocs, TheCompletionOffersEveryOptionAndNothingAfterANumber) {
    const std::string script =
        ReadText(std::string(KORVANE_SOURCE_DIR) + "/data/completion/korvane-batch");
    EXPECT_EQ(CompletionOptions(script), ParserNames());
    // Every option that takes a value has an arm of its own, so that the
    // value is not completed as a folder; no flag has one.
    std::set<std::string> valueOptions;
    for (const OptionName& option : OptionNames())
        if (option.takesValue) valueOptions.insert(option.name);
    std::set<std::string> withArm = CompletedValueOptions(script);
    // Help and version end the command line: nothing after them either.
    for (const char* ending : {"-h", "--help", "--version"})
        EXPECT_EQ(withArm.erase(ending), 1u) << ending;
    EXPECT_EQ(withArm, valueOptions);
}

// The ranges and defaults that the help and the manual page state (in
// Korean, the texts' own language) are the constants that the parser checks
// and the dialog uses: a constant changed alone fails here.
TEST(OptionDocs, TheTextsStateTheSettingsRangesAndDefaults) {
    const auto row = [](const std::string& name) {
        for (const OptionRow& option : OptionTable())
            if (option.longName == name) return option;
        ADD_FAILURE() << "no row " << name;
        return OptionRow{};
    };
    const struct {
        const char* option;
        std::string help;
        std::string manual;
    } cases[] = {
        {"quality",
         FormatText("(%d-%d, 기본 %u)", kLowestQuality, kHighestQuality, kDefaultQuality),
         FormatText("(%d-%d, 기본 %u)", kLowestQuality, kHighestQuality, kDefaultQuality)},
        {"min-saving", FormatText("(0-%u, 기본 0)", kMaxMinSaving),
         FormatText("(0부터 %u까지, 기본 0", kMaxMinSaving)},
        {"quality-range", FormatText("(기본 %d-%d)", kDefaultRangeMin, kDefaultRangeMax),
         FormatText("(%d <= MIN <= MAX <= %d, 기본 %d-%d)", kLowestQuality, kHighestQuality,
                    kDefaultRangeMin, kDefaultRangeMax)},
        {"jobs", "", FormatText("최대 %u", kMaxJobs)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const OptionRow option = row(c.option);
        ASSERT_NE(option.help, nullptr);
        EXPECT_NE(std::string(option.help).find(c.help), std::string::npos) << option.help;
        EXPECT_NE(std::string(option.manual).find(c.manual), std::string::npos) << option.manual;
    }
}

}  // namespace
