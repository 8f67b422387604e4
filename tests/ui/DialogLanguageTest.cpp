// The dialog, the about box and Qt's own texts in the language the locale
// picks. CTest runs this program once per locale; KORVANE_EXPECT_LANGUAGE
// says which texts it must find ("en" or "ko").
#include "app/KorvaneApp.h"
#include "i18n/Messages.h"
#include "ui/AboutDlg.h"
#include "ui/KorvaneDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace korvane;

namespace {

// Finds a descendant of root by object name and returns the text a user would read on it. The
// casts pick the accessor: QAbstractButton covers both push buttons and check boxes, and any other
// kind of widget falls through to its window title. A missing widget yields a string such as "(no
// IDC_START)", so the comparison fails with the name in its message instead of dereferencing null.
QString WidgetText(QWidget* root, const char* name) {
    QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
    if (!widget) return QStringLiteral("(no %1)").arg(QString::fromLatin1(name));
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    return widget->windowTitle();
}

// Only the exact value "en" selects the English column; an unset variable or any other value makes
// the tests expect Korean.
bool ExpectEnglish() {
    return qEnvironmentVariable("KORVANE_EXPECT_LANGUAGE") == QStringLiteral("en");
}

}  // namespace

class DialogLanguageTest : public QObject {
    Q_OBJECT

private slots:
    void dialogTexts_data();
    void dialogTexts();
    void rotationListTexts();
    void aboutBoxTexts();
    void qtTextsFollow();
    void writeScreenshot();
};

void DialogLanguageTest::dialogTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("korean");
    QTest::addColumn<QString>("english");
    // Each name serves twice: as the object name that WidgetText() looks up and as the row's tag
    // in the test output.
    const struct {
        const char* name;
        const char* korean;
        const char* english;
    } rows[] = {
        {"IDC_BROWSE_SOURCE", "지정", "Choose"},
        {"IDC_BROWSE_RESULT", "지정", "Choose"},
        {"IDC_RESIZE", "해상도변경", "Resize"},
        {"IDC_SUBFOLDERS", "하위폴더", "Subdirs"},
        {"IDC_START", "작업시작!", "Start!"},
        {"IDCANCEL", "닫기", "Close"},
        {"qualityLabel", "저장품질:\n (1-100, 기본80)", "Quality:\n (1-100, def. 80)"},
        {"sourceLabel", "원본 폴더", "Source"},
        {"resultLabel", "결과 폴더", "Result"},
        {"settingsGroup", "저장 설정", "Save settings"},
    };
    // The names are plain ASCII, but the Korean strings are UTF-8 bytes and would turn into wrong
    // characters through fromLatin1().
    for (const auto& row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromUtf8(row.korean)
                                << QString::fromUtf8(row.english);
}

void DialogLanguageTest::dialogTexts() {
    QFETCH(QString, name);
    QFETCH(QString, korean);
    QFETCH(QString, english);
    // Built anew for each row, so no row sees state left by another.
    CKorvaneDlg dialog;
    QCOMPARE(WidgetText(&dialog, name.toLatin1().constData()), ExpectEnglish() ? english : korean);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Korvane v2.8"));
}

// The four turns read the same in every language; the fifth entry is
// translated.
void DialogLanguageTest::rotationListTexts() {
    CKorvaneDlg dialog;
    auto* rotation = dialog.findChild<QComboBox*>(QStringLiteral("IDC_ROTATION"));
    // QVERIFY returns from the function when it fails, so the loop below never runs on a null
    // pointer.
    QVERIFY(rotation);
    QStringList items;
    for (int i = 0; i < rotation->count(); ++i)
        items << rotation->itemText(i);
    // The extra parentheses are needed: QCOMPARE is a macro, and the commas inside the braces
    // would otherwise split the list into several macro arguments.
    QCOMPARE(items, (QStringList{QStringLiteral("0deg"), QStringLiteral("CW"),
                                 QStringLiteral("180deg"), QStringLiteral("CCW"),
                                 ExpectEnglish() ? QStringLiteral("Auto (Exif)")
                                                 : QString::fromUtf8("자동(Exif)")}));
}

void DialogLanguageTest::aboutBoxTexts() {
    CKorvaneDlg dialog;
    CAboutDlg about(&dialog);
    const bool english = ExpectEnglish();
    QCOMPARE(about.windowTitle(),
             english ? QStringLiteral("About Korvane") : QString::fromUtf8("Korvane 정보"));
    QCOMPARE(WidgetText(&about, "aboutVersion"), english ? QStringLiteral("Korvane version 2.8")
                                                         : QString::fromUtf8("Korvane 버전 2.8"));
    QCOMPARE(WidgetText(&about, "aboutMaker"),
             english ? QStringLiteral("Copyright (C) 2026 The Korvane developers")
                     : QString::fromUtf8("Copyright (C) 2026 Korvane 개발팀"));
    QCOMPARE(WidgetText(&about, "IDOK"),
             english ? QStringLiteral("OK") : QString::fromUtf8("확인"));
}

void DialogLanguageTest::qtTextsFollow() {
    // Checks the program's own language choice before Qt's texts, so a failure tells a wrong
    // choice apart from a Qt catalogue that did not load.
    QCOMPARE(QString::fromStdString(CurrentLanguage()),
             ExpectEnglish() ? QStringLiteral("en") : QStringLiteral("ko"));
    // The folder chooser's own label, from Qt's catalogue.
    const QString lookIn = QCoreApplication::translate("QFileDialog", "Look in:");
    // translate() returns the source text when it finds no translation, so English must equal the
    // key. For Korean it is enough that the text differs, which keeps the test independent of the
    // catalogue's exact wording.
    if (ExpectEnglish())
        QCOMPARE(lookIn, QStringLiteral("Look in:"));
    else
        QVERIFY2(lookIn != QStringLiteral("Look in:"), qPrintable(lookIn));
}

void DialogLanguageTest::writeScreenshot() {
    const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    // QSKIP leaves the function and reports a skip, so ordinary runs write no file.
    if (folder.isEmpty() || !ExpectEnglish())
        QSKIP("set KORVANE_SCREENSHOT_DIR under an English locale for the English picture");
    QDir().mkpath(folder);
    CKorvaneDlg dialog;
    dialog.SetFolders(QStringLiteral("/home/alex/Pictures/2026 Jeju trip"),
                      QStringLiteral("/home/alex/Pictures/small"));
    // click() emits clicked() as a user's click does, while setChecked() below emits only
    // toggled(); a slot connected to clicked() would not run for the latter.
    dialog.findChild<QCheckBox*>(QStringLiteral("IDC_RESIZE"))->click();
    dialog.findChild<QCheckBox*>(QStringLiteral("IDC_SUBFOLDERS"))->setChecked(true);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(dialog.grab().save(folder + "/dialog-en.png"));
}

// The application object must exist before any widget is built. CKorvaneApp stands here in place
// of QTEST_MAIN's application because nothing else in this program sets up a language. qExec()
// returns the number of failed tests, so a zero exit status means success to CTest.
int main(int argc, char* argv[]) {
    CKorvaneApp app(argc, argv);
    DialogLanguageTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "DialogLanguageTest.moc"
