/*
 * Sets up the Qt application object and runs a single dialog on it. The constructor fixes the
 * program's name, icon and language first, so the dialog that InitInstance creates later already
 * finds them in place. InitInstance then reads the start folders, hands the dialog its settings
 * and blocks until it closes.
 */
#include "app/KorvaneApp.h"

#include "KorvaneVersion.h"

#include "i18n/Messages.h"
#include "ui/AppIcon.h"
#include "ui/KorvaneDlg.h"

#include <QLibraryInfo>
#include <QSettings>
#include <QUrl>

namespace korvane {
namespace {

QString LocalPath(const QString& argument) {
    const QUrl url(argument);
    return url.isLocalFile() ? url.toLocalFile() : argument;
}

}  // namespace

StartFolders StartFoldersFromArguments(const QStringList& arguments) {
    StartFolders folders;
    // Entry 0 is the program itself, so the folders begin at 1.
    if (arguments.size() > 1) folders.source = LocalPath(arguments[1]);
    if (arguments.size() > 2) folders.result = LocalPath(arguments[2]);
    return folders;
}

std::unique_ptr<QSettings> OpenRememberedSettings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("korvane"), QStringLiteral("korvane"));
}

CKorvaneApp::CKorvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("korvane"));
    setApplicationVersion(QStringLiteral(KORVANE_VERSION));
    setDesktopFileName(QStringLiteral("korvane"));
    setWindowIcon(AppIcon());
    // QApplication has set the locale from the environment again.
    SelectLanguage();
    // The folder chooser and Qt's other texts follow the program's language.
    const QString language = QString::fromStdString(CurrentLanguage());
    // If no translation loads, Qt's built-in texts stay.
    if (m_qtTranslator.load(QStringLiteral("qtbase_") + language,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&m_qtTranslator);
}

bool CKorvaneApp::InitInstance() {
    const StartFolders folders = StartFoldersFromArguments(arguments());
    CKorvaneDlg dialog;
    const std::unique_ptr<QSettings> settings = OpenRememberedSettings();
    // The store stays owned here and outlives exec().
    dialog.SetSettingsStore(settings.get());
    // Folders given at the start win over the remembered ones.
    if (!folders.source.isEmpty()) dialog.SetFolders(folders.source, folders.result);
    dialog.exec();
    return false;
}

}  // namespace korvane
