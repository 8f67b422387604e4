#include "cli/CommandLine.h"

#include "batch/FolderChecks.h"
#include "cli/OptionTable.h"
#include "fileio/FolderIdentity.h"
#include "fileio/Paths.h"
#include "i18n/Messages.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace korvane {

namespace {

// The texts of one folder argument's checks.
std::string NeedsValue(const std::string& option) {
    // Shared by the check for "--name=" and by the parser's own complaint, so both ways of leaving
    // out a value read the same.
    return FormatText(Tr("%s 옵션에는 값이 필요합니다"), option.c_str());
}

// CLI11's own texts are English; what it can refuse here is told in ours. A
// value option without its value names the option in front of a colon; a
// flag given a value it cannot read as yes or no is written "--flag=value".
std::string ParseErrorText(const CLI::ParseError& e, int argc, const char* const argv[]) {
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        // A message such as "--quality: 1 required" yields "--quality". If there is no colon the
        // whole text is taken, and the tests for a leading '-' and for spaces keep such a sentence
        // from being shown as an option name.
        const std::string what = e.what();
        const std::string option = what.substr(0, what.find(':'));
        if (!option.empty() && option[0] == '-' && option.find(' ') == std::string::npos)
            return NeedsValue(option);
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e))
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--") break;
            const size_t equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos)
                return FormatText(Tr("%s 옵션은 값을 받지 않습니다"),
                                  arg.substr(0, equals).c_str());
        }
    return Tr("명령줄을 읽을 수 없습니다");
}

// What the parser holds of each row of the table, by the row's index: its
// CLI11 option, and the value (or a repeatable row's values) given.
struct ParsedRows {
    std::vector<CLI::Option*> options;
    std::vector<std::string> last;
    std::vector<std::vector<std::string>> all;
};

// Every option of the table, declared on app: flags straight into options,
// the values of the others into parsed.
void DeclareOptions(CLI::App& app, CommandLineOptions& options, ParsedRows& parsed) {
    app.set_help_flag();  // the help is our own Korean text
    app.allow_extras();   // unknown options are reported in our words below
    app.positionals_at_end(false);

    const std::vector<OptionRow>& table = OptionTable();
    // Sized once: CLI11 keeps references to the elements.
    parsed.options.assign(table.size(), nullptr);
    parsed.last.assign(table.size(), std::string());
    parsed.all.assign(table.size(), {});
    for (size_t i = 0; i < table.size(); ++i) {
        const OptionRow& row = table[i];
        if (!row.TakesValue()) {
            parsed.options[i] = app.add_flag(row.Names(), row.flag(options));
        } else if (row.repeatable) {
            // One value each time, given as often as the user likes.
            parsed.options[i] = app.add_option(row.Names(), parsed.all[i])
                                    ->expected(1)
                                    ->allow_extra_args(false)
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
            parsed.options[i] = app.add_option(row.Names(), parsed.last[i])
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

// The values given to the rows that take one, in the table's order, into
// options.
bool ApplyValues(const ParsedRows& parsed, CommandLineOptions& options, std::string& error) {
    const std::vector<OptionRow>& table = OptionTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i].TakesValue() || parsed.options[i]->count() == 0) continue;
        const std::vector<std::string> values =
            table[i].repeatable ? parsed.all[i] : std::vector<std::string>{parsed.last[i]};
        for (const std::string& value : values)
            if (!table[i].apply(value, options, error)) return false;
    }
    return true;
}

// Whether the row named longName was given.
bool Given(const ParsedRows& parsed, const char* longName) {
    const std::vector<OptionRow>& table = OptionTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::string(table[i].longName) == longName) return parsed.options[i]->count() > 0;
    return false;
}

// What cannot go with --lossless is refused before anything is read: a
// resize or a quality would need the pixels.
bool CheckLosslessOptions(const CommandLineOptions& options, const ParsedRows& parsed,
                          std::string& error) {
    const BatchSettings& settings = options.settings;
    if (settings.m_bTrim && !settings.m_bLossless) {
        error = Tr("--trim은 --lossless와 함께만 쓸 수 있습니다");
        return false;
    }
    if (!settings.m_bLossless) return true;
    if (settings.m_target.Searches()) {
        error =
            Tr("--lossless는 --max-size나 --target-quality와 함께 쓸 수 없습니다: 무손실 "
               "모드에는 고를 품질이 없습니다");
        return false;
    }
    if (settings.m_bResize) {
        error =
            Tr("--lossless는 --resize와 함께 쓸 수 없습니다: 무손실 모드는 픽셀을 바꾸지 "
               "않습니다");
        return false;
    }
    if (Given(parsed, "quality")) {
        error =
            Tr("--lossless는 --quality와 함께 쓸 수 없습니다: 무손실 모드는 원본의 "
               "계수를 그대로 씁니다");
        return false;
    }
    return true;
}

}  // namespace

std::vector<OptionName> OptionNames() {
    std::vector<OptionName> names;
    for (const OptionRow& row : OptionTable()) {
        if (row.shortName) names.push_back({row.ShortOption(), row.TakesValue()});
        names.push_back({row.LongOption(), row.TakesValue()});
    }
    return names;
}

bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error) {
    CLI::App app("korvane-batch");
    ParsedRows parsed;
    DeclareOptions(app, options, parsed);

    std::vector<std::string> folders;
    app.add_option("folders", folders);

    // "--name=" names an empty value, which no option takes; before "--" only.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
            error = NeedsValue(arg.substr(0, arg.size() - 1));
            return false;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        error = ParseErrorText(e, argc, argv);
        return false;
    }
    for (const std::string& extra : app.remaining()) {
        // CLI11 leaves "--" itself among the extras; what followed it is positional.
        if (extra != "--" && !extra.empty() && extra[0] == '-') {
            error = FormatText(Tr("알 수 없는 옵션입니다: %s"), extra.c_str());
            return false;
        }
    }
    if (!ApplyValues(parsed, options, error)) return false;

    if (options.showHelp || options.showVersion) return true;
    if (Given(parsed, "max-size") && Given(parsed, "target-quality")) {
        error = Tr("--max-size와 --target-quality는 함께 쓸 수 없습니다");
        return false;
    }
    if (Given(parsed, "quality-range") && !options.settings.m_target.Searches()) {
        error = Tr("--quality-range는 --max-size나 --target-quality와 함께만 쓸 수 있습니다");
        return false;
    }
    if (options.settings.m_bNoEnlarge && !options.settings.m_bResize) {
        error = Tr("--no-enlarge는 --resize와 함께만 쓸 수 있습니다");
        return false;
    }
    if (options.nulSeparated && options.filesFrom.empty()) {
        error = Tr("-0은 --files-from과 함께만 쓸 수 있습니다");
        return false;
    }
    if (!CheckLosslessOptions(options, parsed, error)) return false;
    if (folders.size() != 2) {
        error = folders.size() < 2 ? Tr("SOURCE 폴더와 RESULT 폴더가 필요합니다")
                                   : Tr("인수가 너무 많습니다: SOURCE와 RESULT만 주십시오");
        return false;
    }
    if (TrimWhiteSpace(folders[0]).empty() || TrimWhiteSpace(folders[1]).empty()) {
        error = Tr("SOURCE와 RESULT는 비어 있으면 안 됩니다");
        return false;
    }
    options.settings.m_strSourceFolder = folders[0];
    options.settings.m_strResultFolder = folders[1];
    return true;
}

// True means the run may go ahead. resultMissing may be null, and it is written only when a dry
// run finds no RESULT, so the caller has to set it to false beforehand.
bool CheckFolders(const CommandLineOptions& options, std::string& error, bool* resultMissing) {
    FolderCheck check = CheckRunFolders(options.settings.m_strSourceFolder,
                                        options.settings.m_strResultFolder, options.inPlace, error);
    // A missing RESULT is made, with its parents; a dry run only says so.
    if (check == FolderCheck::ResultMissing) {
        if (options.settings.m_bDryRun) {
            if (resultMissing) *resultMissing = true;
            return true;
        }
        if (!MakeResultFolder(options.settings.m_strResultFolder, error)) return false;
        // The first answer described a folder that did not exist yet, so the pair is checked again
        // now that it does. A RESULT still missing at this point counts as a failure.
        check = CheckRunFolders(options.settings.m_strSourceFolder,
                                options.settings.m_strResultFolder, options.inPlace, error);
    }
    return check == FolderCheck::Ok;
}

}  // namespace korvane
