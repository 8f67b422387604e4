/*
 * Starts the desktop program: terminal answers come before the display check, so `--help` works
 * without a display and exits 0, while a missing session exits 2.
 */
#include "app/GraphicalSession.h"
#include "app/KorvaneApp.h"
#include "app/TerminalAnswers.h"
#include "i18n/Messages.h"
#include "process/FileSizeSignal.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace korvane;
    // Comes first, since the usage text already goes through Tr.
    SelectLanguage();
    if (AnswerOnTerminal(argc, argv)) return 0;
    if (!HasGraphicalSession(argc, argv)) {
        std::fprintf(stderr, "%s\n", NoGraphicalSessionMessage());
        return 2;
    }
    IgnoreFileSizeSignal();
    CKorvaneApp app(argc, argv);
    app.InitInstance();
    return 0;
}
