/*
 * Answers the help and version options on stdout by scanning the arguments in order, so the first
 * match decides and later ones are not looked at.
 */
#include "app/TerminalAnswers.h"

#include "KorvaneVersion.h"

#include "i18n/Messages.h"

#include <cstdio>
#include <cstring>

namespace korvane {

const char* DialogUsageText() {
    return Tr(
        "사용법: korvane [SOURCE [RESULT]]\n"
        "\n"
        "JPEG 사진 폴더를 다시 압축하는 대화 상자를 엽니다. SOURCE와 RESULT는 원본 폴더와\n"
        "결과 폴더 칸을 채웁니다. 그래픽 세션 없이는 korvane-batch SOURCE RESULT로 처리합니다.\n"
        "\n"
        "  -h, --help     이 도움말을 보여 줍니다\n"
        "      --version  버전을 보여 줍니다\n");
}

bool AnswerOnTerminal(int argc, const char* const argv[]) {
    for (int i = 1; i < argc; ++i) {
        // Whatever follows "--" is an operand: `korvane -- --help` prints nothing here and returns
        // false.
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(DialogUsageText(), stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("korvane " KORVANE_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace korvane
