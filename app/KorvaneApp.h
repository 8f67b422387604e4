#pragma once

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace korvane {

// The folders a start asks for: `korvane [SOURCE [RESULT]]`, as a file
// manager passes them (a path, or a file: URL).
struct StartFolders {
    QString source;
    QString result;
};
StartFolders StartFoldersFromArguments(const QStringList& arguments);

// Where the dialog's settings are remembered from one start to the next:
// korvane/korvane.conf in the XDG configuration folder ($XDG_CONFIG_HOME,
// ~/.config by default).
std::unique_ptr<QSettings> OpenRememberedSettings();

// The application object: names the program (the title of its message
// boxes), sets its icon, puts Qt's own texts in the user's language and
// runs the main dialog until it closes.
class CKorvaneApp : public QApplication {
    Q_OBJECT

public:
    CKorvaneApp(int& argc, char** argv);

    // Shows the main dialog modally, with the remembered settings and the
    // folders of the command line (which win over remembered ones); always
    // false, since the program ends when the dialog closes.
    bool InitInstance();

private:
    QTranslator m_qtTranslator;
};

}  // namespace korvane
