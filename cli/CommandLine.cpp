#include "cli/CommandLine.h"

#include "batch/BatchPaths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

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

}  // namespace

bool ParseCommandLine(int argc, const char* const argv[], CommandLineOptions& options,
                      std::string& error) {
    std::vector<std::string> folders;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            folders.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value is the same as --name value.
        std::string inlineValue;
        bool hasInlineValue = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                hasInlineValue = true;
                arg.resize(eq);
            }
        }
        auto takeValue = [&](std::string& value) {
            if (hasInlineValue) {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        const bool isFlag = arg == "-h" || arg == "--help" || arg == "--version" || arg == "-r" ||
                            arg == "--subfolders";
        if (isFlag && hasInlineValue) {
            error = "option " + arg + " takes no value";
            return false;
        }
        std::string value;
        if (arg == "-h" || arg == "--help") {
            options.showHelp = true;
        } else if (arg == "--version") {
            options.showVersion = true;
        } else if (arg == "-r" || arg == "--subfolders") {
            options.subfolders = true;
        } else if (arg == "-q" || arg == "--quality") {
            if (!takeValue(value)) return false;
            if (!ParseUnsigned(value, options.quality) || options.quality < 1 ||
                options.quality > 100) {
                error = "quality must be a whole number from 1 to 100, not '" + value + "'";
                return false;
            }
        } else if (arg == "--resize") {
            if (!takeValue(value)) return false;
            if (!ParseUnsigned(value, options.sizeLimit)) {
                error = "resize needs a whole number of pixels, not '" + value + "'";
                return false;
            }
            options.resize = true;
        } else if (arg == "--rotate") {
            if (!takeValue(value)) return false;
            if (!ParseRotation(value, options.rotation)) {
                error = "rotate must be one of 0, cw, 180, ccw, not '" + value + "'";
                return false;
            }
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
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
    options.sourceFolder = folders[0];
    options.resultFolder = folders[1];
    return true;
}

std::string UsageText() {
    return "사용법: korvane-batch [옵션] SOURCE RESULT\n"
           "\n"
           "SOURCE 폴더의 JPEG 파일(.jpg, .jpeg)을 다시 압축하여 같은 이름으로 RESULT 폴더에\n"
           "저장합니다. RESULT 폴더는 미리 있어야 합니다. 원본 파일은 바뀌지 않습니다.\n"
           "\n"
           "옵션:\n"
           "  -q, --quality N     저장 품질 (1-100, 기본 80)\n"
           "  -r, --subfolders    하위 폴더도 처리하고 결과 폴더에 같은 구조를 만듭니다\n"
           "      --resize N      긴 변을 N 픽셀로 맞춥니다 (Lanczos-3)\n"
           "      --rotate R      회전: 0, cw (시계 방향 90도), 180, ccw (반시계 방향 90도)\n"
           "  -h, --help          이 도움말을 보여 줍니다\n"
           "      --version       버전을 보여 줍니다\n"
           "\n"
           "끝 상태: 0 모든 파일 처리, 1 일부 파일 실패, 2 잘못된 명령줄.\n"
           "Ctrl-C 한 번: 지금 파일을 마치고 멈춥니다. 두 번: 바로 끝냅니다.\n";
}
