#include "cli/OptionDocs.h"

#include "cli/OptionTable.h"
#include "i18n/Messages.h"

#include <cstdlib>

namespace korvane {

namespace {

// The help's line before the options; the check that a catalogue is there.
constexpr const char* kOptionsTitle = TrNoop("옵션:\n");

// The help's descriptions start in this column, their lines below it too.
constexpr size_t kHelpColumn = 22;

std::string HelpEntry(const OptionRow& row) {
    std::string entry = "  ";
    entry += row.shortName ? row.ShortOption() + ", " : std::string(4, ' ');
    entry += row.LongOption();
    if (row.TakesValue()) entry += std::string(" ") + row.valueName;
    // Names that reach the column: a value option's description goes below
    // them, a flag's follows two spaces on.
    if (entry.size() < kHelpColumn)
        entry.append(kHelpColumn - entry.size(), ' ');
    else if (row.TakesValue())
        entry.append("\n").append(kHelpColumn, ' ');
    else
        entry += "  ";
    for (const char* c = Tr(row.help); *c; ++c) {
        entry += *c;
        if (*c == '\n') entry.append(kHelpColumn, ' ');
    }
    return entry + "\n";
}

// "--no-enlarge" as roff writes it: "\-\-no\-enlarge".
std::string RoffDashes(const std::string& text) {
    std::string roff;
    for (const char c : text) {
        if (c == '-') roff += '\\';
        roff += c;
    }
    return roff;
}

// The line of a manual entry's names: bold names, the value in italics.
std::string ManualNames(const OptionRow& row) {
    const std::string longName = RoffDashes(row.LongOption());
    const std::string shortName = RoffDashes(row.ShortOption());
    if (!row.TakesValue())
        return row.shortName ? ".BR " + shortName + " \", \" " + longName : ".B " + longName;
    const std::string value = row.valueName;
    if (!row.shortName) return ".BI " + longName + " \" " + value + "\"";
    return ".BI " + shortName + " \" " + value + "\" \"\\fR, \\fP" + longName + " \" " + value;
}

// "-q | --quality": a row's names as a case pattern of the completion.
std::string CasePattern(const OptionRow& row) {
    return row.shortName ? row.ShortOption() + " | " + row.LongOption() : row.LongOption();
}

// The completion's case arm for the rows of one kind, all in one pattern;
// empty when there are none.
std::string CaseArm(NextWord next, const std::string& body) {
    std::string pattern;
    for (const OptionRow& row : OptionTable())
        if (row.next == next) pattern += (pattern.empty() ? "" : " | ") + CasePattern(row);
    if (pattern.empty()) return {};
    return "        " + pattern + ")\n" + body + "            return\n            ;;\n";
}

// The word list of compgen -W, wrapped to lines of about 80 columns.
std::string AllNames() {
    constexpr size_t kWidth = 80;
    constexpr size_t kIndent = 12;
    std::string text;
    size_t column = 8 + std::string("COMPREPLY=($(compgen -W '").size();
    bool first = true;
    for (const OptionRow& row : OptionTable()) {
        const std::string names =
            row.shortName ? row.ShortOption() + " " + row.LongOption() : row.LongOption();
        if (!first && column + 1 + names.size() > kWidth) {
            text += '\n';
            text.append(kIndent, ' ');
            column = kIndent;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += names;
        column += names.size();
        first = false;
    }
    return text;
}

}  // namespace

std::string UsageText() {
    // One catalogue entry per paragraph or option, so that a new option adds
    // one entry instead of changing the whole text.
    static const char* const kBefore[] = {
        TrNoop("사용법: korvane-batch [옵션] SOURCE RESULT\n"),
        "\n",
        TrNoop("SOURCE 폴더의 JPEG 파일(.jpg, .jpeg)을 다시 압축하여 같은 이름으로 RESULT 폴더에\n"
               "저장합니다. RESULT 폴더가 없으면 만듭니다. 원본 파일은 바뀌지 않습니다.\n"),
        "\n",
        kOptionsTitle,
    };
    static const char* const kAfter[] = {
        "\n",
        TrNoop("끝 상태: 0 모든 파일 처리, 1 일부 파일 실패, 2 잘못된 명령줄.\n"),
        TrNoop("75: 실패가 모두 일시적인 것(RESULT의 디스크 가득 참, 할당량 초과)뿐이라 나중에\n"
               "다시 실행하면 끝낼 수 있습니다.\n"),
        TrNoop("Ctrl-C 한 번: 처리 중인 파일을 모두 마치고 멈춥니다. 두 번: 바로 끝냅니다.\n"),
        TrNoop("SIGTERM과 SIGHUP은 Ctrl-C와 같습니다.\n"),
        TrNoop("SOURCE를 읽을 수 없거나 RESULT에 쓸 수 없으면 파일을 읽기 전에 2로, 멈춘 실행은\n"
               "130으로 끝납니다.\n"),
    };
    std::string text;
    for (const char* part : kBefore)
        text += part[0] == '\n' ? part : Tr(part);
    for (const OptionRow& row : OptionTable())
        text += HelpEntry(row);
    for (const char* part : kAfter)
        text += part[0] == '\n' ? part : Tr(part);
    return text;
}

std::string ManualOptions() {
    std::string text;
    for (const OptionRow& row : OptionTable())
        text += ".TP\n" + ManualNames(row) + "\n" + Tr(row.manual) + "\n";
    return text;
}

std::string BashCompletion() {
    std::string arms;
    for (const OptionRow& row : OptionTable()) {
        if (row.next != NextWord::Word && row.next != NextWord::Prefix) continue;
        arms += "        " + CasePattern(row) + ")\n";
        arms +=
            std::string("            COMPREPLY=($(compgen -W '") + row.words + "' -- \"$cur\"))\n";
        if (row.next == NextWord::Prefix) arms += "            compopt -o nospace\n";
        arms += "            return\n            ;;\n";
    }
    arms += CaseArm(NextWord::File, "            _filedir\n");
    arms += CaseArm(NextWord::Nothing,
                    "            # A number, a size, a pattern, or the end of the line.\n");
    return "# bash completion for korvane-batch                        -*- shell-script -*-\n"
           "# Made by `korvane-batch --print-options=bash` from cli/OptionTable.cpp:\n"
           "# change the table and build the target option-docs, not this file.\n"
           "\n"
           "_korvane_batch() {\n"
           "    local cur prev words cword split\n"
           "    _init_completion -s || return\n"
           "\n"
           "    case $prev in\n" +
           arms +
           "    esac\n"
           "    $split && return\n"
           "\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '" +
           AllNames() +
           "' -- \"$cur\"))\n"
           "        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace\n"
           "        return\n"
           "    fi\n"
           "\n"
           "    # SOURCE and RESULT are folders.\n"
           "    _filedir -d\n"
           "} &&\n"
           "    complete -F _korvane_batch korvane-batch\n"
           "\n"
           "# ex: filetype=sh\n";
}

bool PrintOptions(const std::string& what, std::string& text, std::string& error) {
    if (what == "help") {
        text = UsageText();
    } else if (what == "man-ko" || what == "man-en") {
        // The page's language, whatever the user's.
        const char* language = what == "man-ko" ? "ko" : "en";
        setenv("LANGUAGE", language, 1);
        SelectLanguage();
        // Without its catalogue the English page would be Korean.
        if (CurrentLanguage() != language ||
            (what == "man-en" && std::string(Tr(kOptionsTitle)) == kOptionsTitle)) {
            error = "no catalogue for " + what;
            return false;
        }
        text = ManualOptions();
    } else if (what == "bash") {
        text = BashCompletion();
    } else {
        error = "--print-options takes help, man-ko, man-en or bash, not '" + what + "'";
        return false;
    }
    return true;
}

}  // namespace korvane
