#include "cli/CommandLine.h"

#include "batch/BatchPaths.h"
#include "batch/FolderIdentity.h"
#include "i18n/Messages.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace korvane {

namespace {

// Digits only, no sign, no spaces, and within unsigned range.
bool ParseUnsigned(const std::string& text, unsigned& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

bool ParseRotation(const std::string& text, int& rotation) {
    static const char* const kNames[] = {"0", "cw", "180", "ccw"};
    for (int i = 0; i < 4; ++i)
        if (text == kNames[i]) {
            rotation = i;
            return true;
        }
    return false;
}

// An option that takes a value: its names for the parser, and what its value
// does to the options (false with the reason when the value is refused).
struct ValueOption {
    const char* names;
    std::function<bool(const std::string& value, CommandLineOptions& options, std::string& error)>
        apply;
};

const std::vector<ValueOption>& ValueOptions() {
    static const std::vector<ValueOption> options = {
        {"-q,--quality",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             unsigned quality = 0;
             if (!ParseUnsigned(value, quality) || quality < 1 || quality > 100) {
                 error = "quality must be a whole number from 1 to 100, not '" + value + "'";
                 return false;
             }
             o.settings.m_nQuality = quality;
             return true;
         }},
        {"--resize",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseUnsigned(value, o.settings.m_nSizeLimit)) {
                 error = "resize needs a whole number of pixels, not '" + value + "'";
                 return false;
             }
             o.settings.m_bResize = true;
             return true;
         }},
        {"--rotate",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             if (!ParseRotation(value, o.rotation)) {
                 error = "rotate must be one of 0, cw, 180, ccw, not '" + value + "'";
                 return false;
             }
             return true;
         }},
        {"-j,--jobs",
         [](const std::string& value, CommandLineOptions& o, std::string& error) {
             unsigned jobs = 0;
             if (!ParseUnsigned(value, jobs) || jobs < 1) {
                 error = "jobs must be a whole number from 1 up, not '" + value + "'";
                 return false;
             }
             o.settings.m_nJobs = jobs;
             return true;
         }},
    };
    return options;
}

// The texts of one folder argument's checks.
struct FolderTexts {
    const char* missing;
    const char* notAFolder;
    const char* cannotExamine;
    const char* noAccess;
};

// "text: folder", with the errno text after it when there is one.
std::string FolderMessage(const char* text, const std::string& folder, int error = 0) {
    std::string message = std::string(Tr(text)) + ": " + folder;
    if (error != 0) message += std::string(": ") + std::strerror(error);
    return message;
}

bool CheckFolder(const std::string& folder, int access, const FolderTexts& texts,
                 std::string& error) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        error = errno == ENOENT ? FolderMessage(texts.missing, folder)
                                : FolderMessage(texts.cannotExamine, folder, errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = FolderMessage(texts.notAFolder, folder);
        return false;
    }
    if (::access(folder.c_str(), access) != 0) {
        error = FolderMessage(texts.noAccess, folder, errno);
        return false;
    }
    return true;
}

// CLI11's texts can span lines; the command line's error is one line.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error) {
    CLI::App app("korvane-batch");
    app.set_help_flag();  // the help is our own Korean text
    app.allow_extras();   // unknown options are reported in our words below
    app.positionals_at_end(false);

    app.add_flag("-h,--help", options.showHelp);
    app.add_flag("--version", options.showVersion);
    app.add_flag("-r,--subfolders", options.settings.m_bSubfolders);
    app.add_flag("--in-place", options.inPlace);

    const std::vector<ValueOption>& valueOptions = ValueOptions();
    std::vector<std::string> values(valueOptions.size());
    std::vector<CLI::Option*> parsed(valueOptions.size());
    for (size_t i = 0; i < valueOptions.size(); ++i)
        parsed[i] = app.add_option(valueOptions[i].names, values[i])
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    std::vector<std::string> folders;
    app.add_option("folders", folders);

    // "--name=" names an empty value, which no option takes; before "--" only.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=') {
            error = "option " + arg.substr(0, arg.size() - 1) + " needs a value";
            return false;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string what = e.what();
        error = "option " + what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& e) {
        error = OneLine(e.what());
        return false;
    }
    for (const std::string& extra : app.remaining()) {
        // CLI11 leaves "--" itself among the extras; what followed it is positional.
        if (extra != "--" && !extra.empty() && extra[0] == '-') {
            error = "unknown option " + extra;
            return false;
        }
    }
    for (size_t i = 0; i < valueOptions.size(); ++i)
        if (parsed[i]->count() > 0 && !valueOptions[i].apply(values[i], options, error))
            return false;

    if (options.showHelp || options.showVersion) return true;
    if (folders.size() != 2) {
        error = folders.size() < 2 ? "SOURCE and RESULT folders are needed"
                                   : "too many arguments: only SOURCE and RESULT are expected";
        return false;
    }
    if (TrimWhiteSpace(folders[0]).empty() || TrimWhiteSpace(folders[1]).empty()) {
        error = "SOURCE and RESULT must not be empty";
        return false;
    }
    options.settings.m_strSourceFolder = folders[0];
    options.settings.m_strResultFolder = folders[1];
    return true;
}

bool CheckFolders(const CommandLineOptions& options, std::string& error) {
    const std::string source = TrimWhiteSpace(options.settings.m_strSourceFolder);
    const std::string result = TrimWhiteSpace(options.settings.m_strResultFolder);
    static const FolderTexts kSource = {
        TrNoop("원본 폴더가 없습니다"),
        TrNoop("원본이 폴더가 아닙니다"),
        TrNoop("원본 폴더를 살펴볼 수 없습니다"),
        TrNoop("원본 폴더를 읽을 수 없습니다"),
    };
    static const FolderTexts kResult = {
        TrNoop("결과 폴더가 없습니다"),
        TrNoop("결과가 폴더가 아닙니다"),
        TrNoop("결과 폴더를 살펴볼 수 없습니다"),
        TrNoop("결과 폴더에 쓸 수 없습니다"),
    };
    if (!CheckFolder(source, R_OK | X_OK, kSource, error)) return false;
    if (!CheckFolder(result, W_OK | X_OK, kResult, error)) return false;
    if (!options.inPlace && IsSameFolder(source, result)) {
        error =
            Tr("결과 폴더가 원본 폴더와 같아서 원본 파일이 다시 압축된 파일로 바뀝니다. "
               "그래도 하려면 --in-place를 주십시오");
        return false;
    }
    return true;
}

std::string UsageText() {
    // One catalogue entry per paragraph or option, so that a new option adds
    // one entry instead of changing the whole text.
    static const char* const kParts[] = {
        TrNoop("사용법: korvane-batch [옵션] SOURCE RESULT\n"),
        "\n",
        TrNoop("SOURCE 폴더의 JPEG 파일(.jpg, .jpeg)을 다시 압축하여 같은 이름으로 RESULT 폴더에\n"
               "저장합니다. RESULT 폴더는 미리 있어야 합니다. 원본 파일은 바뀌지 않습니다.\n"),
        "\n",
        TrNoop("옵션:\n"),
        TrNoop("  -q, --quality N     저장 품질 (1-100, 기본 80)\n"),
        TrNoop("  -r, --subfolders    하위 폴더도 처리하고 결과 폴더에 같은 구조를 만듭니다\n"),
        TrNoop("      --resize N      긴 변을 N 픽셀로 맞춥니다 (Lanczos-3)\n"),
        TrNoop("      --rotate R      회전: 0, cw (시계 방향 90도), 180, ccw (반시계 방향 90도)\n"),
        TrNoop("  -j, --jobs N        동시에 처리할 파일 수 (기본: 쓸 수 있는 코어 수)\n"),
        TrNoop("  -h, --help          이 도움말을 보여 줍니다\n"),
        TrNoop("      --version       버전을 보여 줍니다\n"),
        TrNoop("      --in-place      RESULT가 SOURCE와 같은 폴더여도 실행합니다: 원본 파일이\n"
               "                      다시 압축된 파일로 바뀝니다\n"),
        "\n",
        TrNoop("끝 상태: 0 모든 파일 처리, 1 일부 파일 실패, 2 잘못된 명령줄.\n"),
        TrNoop("Ctrl-C 한 번: 지금 파일을 마치고 멈춥니다. 두 번: 바로 끝냅니다.\n"),
        TrNoop("폴더가 없거나 쓸 수 없으면 파일을 읽기 전에 2로, 멈춘 실행은 130으로 끝납니다.\n"),
    };
    std::string text;
    for (const char* part : kParts)
        text += part[0] == '\n' ? part : Tr(part);
    return text;
}

}  // namespace korvane
