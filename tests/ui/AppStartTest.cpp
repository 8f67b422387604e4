// `korvane SOURCE RESULT`, as a file manager starts it: the folders given
// reach the dialog's fields.
#include "app/KorvaneApp.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/KorvaneDlg.h"

#include <QLineEdit>
#include <QTest>

using namespace korvane;

namespace {

// Both paths hold Korean letters and the source a space too: they come back equal only if the
// arguments are read as UTF-8 and not split.
const char* const kSource = "/tmp/사진 2026/제주";
const char* const kResult = "/tmp/작게";

}  // namespace

// The table-driven test hands lists straight to the parser; the other one goes through the
// application object that main builds from kSource and kResult.
class AppStartTest : public QObject {
    Q_OBJECT

private slots:
    void startFoldersFromArguments_data();
    void startFoldersFromArguments();
    void dialogOpensWithTheFolders();
};

void AppStartTest::startFoldersFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("result");
    const QString program = QStringLiteral("korvane");
    QTest::newRow("none") << QStringList{program} << QString() << QString();
    QTest::newRow("source") << QStringList{program, QStringLiteral("/p/a b")}
                            << QStringLiteral("/p/a b") << QString();
    QTest::newRow("both") << QStringList{program, QStringLiteral("src"), QStringLiteral("dst")}
                          << QStringLiteral("src") << QStringLiteral("dst");
    // The escaped bytes EC 82 AC EC A7 84 are the UTF-8 form of the two Korean letters expected,
    // so the URL must be decoded as well as stripped of its scheme.
    QTest::newRow("file URL") << QStringList{program,
                                             QStringLiteral("file:///p/%EC%82%AC%EC%A7%84")}
                              << QString::fromUtf8("/p/사진") << QString();
    QTest::newRow("extra ignored")
        << QStringList{program, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
        << QStringLiteral("a") << QStringLiteral("b");
}

void AppStartTest::startFoldersFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, source);
    QFETCH(QString, result);
    const StartFolders folders = StartFoldersFromArguments(arguments);
    QCOMPARE(folders.source, source);
    QCOMPARE(folders.result, result);
}

void AppStartTest::dialogOpensWithTheFolders() {
    auto* app = qobject_cast<CKorvaneApp*>(QCoreApplication::instance());
    QVERIFY(app);
    QString sourceShown, resultShown, qualityShown;
    // Has to exist before InitInstance, which does not come back until the dialog is closed. The
    // texts are copied while the dialog is open, and reject() then ends it.
    ModalAnswerer answer([&](QWidget* modal) {
        if (!qobject_cast<CKorvaneDlg*>(modal)) return;
        sourceShown = modal->findChild<QLineEdit*>(QStringLiteral("IDC_SOURCE_FOLDER"))->text();
        resultShown = modal->findChild<QLineEdit*>(QStringLiteral("IDC_RESULT_FOLDER"))->text();
        qualityShown = modal->findChild<QLineEdit*>(QStringLiteral("IDC_QUALITY"))->text();
        static_cast<QDialog*>(modal)->reject();
    });
    // False is the expected answer here: the dialog was the whole program and no event loop is to
    // follow.
    QVERIFY(!app->InitInstance());
    QVERIFY(answer.answered());
    QCOMPARE(sourceShown, QString::fromUtf8(kSource));
    QCOMPARE(resultShown, QString::fromUtf8(kResult));
    QCOMPARE(qualityShown, QStringLiteral("80"));  // the rest keeps its defaults
}

int main(int argc, char* argv[]) {
    // The program's own arguments are the folders; Qt Test sees only its own.
    std::string source = kSource, result = kResult;
    // Qt keeps referring to argc and argv as long as the application lives, so the strings, the
    // array and the count are locals declared before app.
    char* appArgs[] = {argv[0], source.data(), result.data(), nullptr};
    int appArgc = 3;
    CKorvaneApp app(appArgc, appArgs);
    AppStartTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "AppStartTest.moc"
