#include "app/KorvaneApp.h"

#include "KorvaneVersion.h"

#include "ui/AppIcon.h"
#include "ui/KorvaneDlg.h"

namespace korvane {

CKorvaneApp::CKorvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("korvane"));
    setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    setDesktopFileName(QStringLiteral("korvane"));
    setWindowIcon(AppIcon());
}

bool CKorvaneApp::InitInstance() {
    CKorvaneDlg dialog;
    dialog.exec();
    return false;
}

}  // namespace korvane
