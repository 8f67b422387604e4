/*
 * Judges from environment variables and the raw argument list, with no Qt object needed, whether a
 * start can show windows, and holds the text for a start that cannot.
 */
#include "app/GraphicalSession.h"

#include "i18n/Messages.h"

#include <cstdlib>
#include <cstring>

namespace korvane {

namespace {

// A variable set to an empty string counts as unset.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool HasGraphicalSession(int argc, const char* const argv[]) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
    // Qt takes its options with one dash or two.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

const char* NoGraphicalSessionMessage() {
    return Tr(
        "korvane은 그래픽 세션에서만 실행되며, 그래픽 세션 없이는 korvane-batch SOURCE RESULT로 "
        "폴더를 처리할 수 있습니다.");
}

}  // namespace korvane
