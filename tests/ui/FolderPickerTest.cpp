// The two "지정" buttons and the folder chooser behind them.
#include "tests/support/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/FolderPicker.h"
#include "ui/KorvaneDlg.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace korvane;

namespace {

// Stands in for the chooser: records where it was asked to start and gives
// the answer set beforehand.
class FakeChooser {
public:
    // Puts a lambda into the slot that CurrentFolderChooser() refers to, so a click on a browse
    // button lands here and not in a real dialog. The lambda holds this object's address, so the
    // object must stay in place and alive while a dialog may still call it.
    FakeChooser() {
        CurrentFolderChooser() = [this](QWidget* owner, const QString& start) {
            ++calls;
            lastOwner = owner;
            lastStart = start;
            return answer;
        };
    }
    // Puts the file dialog chooser back by name, not whatever was set before. Two FakeChooser
    // objects must therefore not overlap: the end of the inner one would also disconnect the outer
    // one.
    ~FakeChooser() { CurrentFolderChooser() = ChooseFolderWithFileDialog; }
    // A copy would share nothing with the installed lambda, which goes on writing to the first
    // object, and its destructor would reset the chooser too early.
    FakeChooser(const FakeChooser&) = delete;
    FakeChooser& operator=(const FakeChooser&) = delete;

    int calls = 0;
    QWidget* lastOwner = nullptr;
    QString lastStart;
    // An empty string plays the part of a cancelled chooser, and it is the default.
    QString answer;
};

// The search goes by object name and type and gives null when nothing matches. Callers use the
// pointer at once, so the name must be one the dialog really sets.
QLineEdit* Edit(QWidget* d, const char* name) {
    return d->findChild<QLineEdit*>(QString::fromLatin1(name));
}
QPushButton* Button(QWidget* d, const char* name) {
    return d->findChild<QPushButton*>(QString::fromLatin1(name));
}

}  // namespace

class FolderPickerTest : public QObject {
    Q_OBJECT

private slots:
    void browseSource_data();
    void browseSource();
    void browseResult_data();
    void browseResult();
    void failedCheckOpensNoChooser();
    void fileDialogStartsAtTheFolderAndReturnsThePick();
    void fileDialogCancelGivesNothing();
};

// Each row gives the text before the click, the chooser's answer and the text after it. An empty
// answer means cancel, so "/old" with "" must stay "/old".
void FolderPickerTest::browseSource_data() {
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("empty field, cancel") << ""
                                         << ""
                                         << "";
    QTest::newRow("empty field, pick") << ""
                                       << "/picked"
                                       << "/picked";
    QTest::newRow("set field, cancel keeps it") << "/old"
                                                << ""
                                                << "/old";
    // A blank and Korean letters in the path check that the text survives the trip through the
    // std::string member and back into the field.
    QTest::newRow("set field, pick replaces it") << "/old"
                                                 << "/picked/내 사진"
                                                 << "/picked/내 사진";
}

// The chooser is built before the dialog and so outlives it. No click can reach a chooser that is
// already gone.
void FolderPickerTest::browseSource() {
    QFETCH(QString, sourceText);
    QFETCH(QString, answer);
    QFETCH(QString, expectedText);
    FakeChooser chooser;
    chooser.answer = answer;
    CKorvaneDlg d;
    d.show();
    Edit(&d, "IDC_SOURCE_FOLDER")->setText(sourceText);
    Edit(&d, "IDC_RESULT_FOLDER")->setText(QStringLiteral("/result"));
    // The leading zero is a marker: "070" reads as 70, and the field shows "70" only if the
    // members were written back after the pick.
    Edit(&d, "IDC_QUALITY")->setText(QStringLiteral("070"));
    QTest::mouseClick(Button(&d, "IDC_BROWSE_SOURCE"), Qt::LeftButton);
    QCOMPARE(chooser.calls, 1);
    QCOMPARE(chooser.lastOwner, &d);
    // The chooser starts at the text in the field, even though nothing but this click has moved
    // that text into the member.
    QCOMPARE(chooser.lastStart, sourceText);
    QCOMPARE(Edit(&d, "IDC_SOURCE_FOLDER")->text(), expectedText);
    QCOMPARE(QString::fromStdString(d.m_strSourceFolder), expectedText);
    // Every member is written back: the quality shows in its plain form.
    QCOMPARE(Edit(&d, "IDC_QUALITY")->text(), QStringLiteral("70"));
    QCOMPARE(Edit(&d, "IDC_RESULT_FOLDER")->text(), QStringLiteral("/result"));
}

// The expected start is the result folder if it is set, else the source folder, else empty. With
// "/source" and "" the chooser starts at "/source"; with "/source" and "/result" it starts at
// "/result".
void FolderPickerTest::browseResult_data() {
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("resultText");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expectedStart");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("both empty") << ""
                                << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("starts at the source") << "/source"
                                          << ""
                                          << "/picked"
                                          << "/source"
                                          << "/picked";
    QTest::newRow("starts at the result") << "/source"
                                          << "/result"
                                          << ""
                                          << "/result"
                                          << "/result";
    QTest::newRow("result only") << ""
                                 << "/result"
                                 << "/picked"
                                 << "/result"
                                 << "/picked";
}

void FolderPickerTest::browseResult() {
    QFETCH(QString, sourceText);
    QFETCH(QString, resultText);
    QFETCH(QString, answer);
    QFETCH(QString, expectedStart);
    QFETCH(QString, expectedText);
    FakeChooser chooser;
    chooser.answer = answer;
    CKorvaneDlg d;
    d.show();
    Edit(&d, "IDC_SOURCE_FOLDER")->setText(sourceText);
    Edit(&d, "IDC_RESULT_FOLDER")->setText(resultText);
    QTest::mouseClick(Button(&d, "IDC_BROWSE_RESULT"), Qt::LeftButton);
    QCOMPARE(chooser.calls, 1);
    QCOMPARE(chooser.lastStart, expectedStart);
    QCOMPARE(Edit(&d, "IDC_RESULT_FOLDER")->text(), expectedText);
    // The source serves merely as a starting point here; a pick for the result must leave it as it
    // was.
    QCOMPARE(Edit(&d, "IDC_SOURCE_FOLDER")->text(), sourceText);
}

// Quality 0 lies outside 1 to 100, so reading the fields fails and the click ends at the message
// before the chooser is asked.
void FolderPickerTest::failedCheckOpensNoChooser() {
    FakeChooser chooser;
    chooser.answer = QStringLiteral("/picked");
    CKorvaneDlg d;
    d.show();
    Edit(&d, "IDC_QUALITY")->setText(QStringLiteral("0"));
    // Must exist before the click, because the click does not return until the message box has
    // been closed.
    ModalAnswerer answer;
    QTest::mouseClick(Button(&d, "IDC_BROWSE_SOURCE"), Qt::LeftButton);
    QVERIFY(answer.answered());
    QCOMPARE(chooser.calls, 0);
    QCOMPARE(Edit(&d, "IDC_SOURCE_FOLDER")->text(), QString());
    QCOMPARE(Edit(&d, "IDC_QUALITY")->text(), QStringLiteral("0"));
}

void FolderPickerTest::fileDialogStartsAtTheFolderAndReturnsThePick() {
    TempDir root;
    MakeDir(root / "start");
    MakeDir(root / "start/pick");
    const QString start = QString::fromStdString(root / "start");
    const QString pick = QString::fromStdString(root / "start/pick");
    QWidget owner;
    owner.show();

    QString startDirectory;
    bool modal = false;
    // Runs inside the modal loop of BrowseForFolder, so the locals captured by reference are
    // filled by the time that call returns.
    ModalAnswerer answer([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (!dialog) return;
        modal = dialog->isModal();
        // Read before setDirectory below, which would replace the starting folder with the pick.
        startDirectory = dialog->directory().absolutePath();
        dialog->setDirectory(pick);
        // QFileDialog declares accept as protected while QDialog has it public. The cast gets past
        // that, and the virtual call still ends in the QFileDialog version.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as OK does
    });
    const QString result = BrowseForFolder(&owner, start);
    QCOMPARE(answer.className(), QStringLiteral("QFileDialog"));
    QVERIFY(modal);
    QCOMPARE(startDirectory, start);
    QCOMPARE(result, pick);
}

void FolderPickerTest::fileDialogCancelGivesNothing() {
    TempDir root;
    QWidget owner;
    owner.show();
    ModalAnswerer answer([](QWidget* window) {
        if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->reject();
    });
    QCOMPARE(BrowseForFolder(&owner, QString::fromStdString(root.path())), QString());
    // Shows that the empty result came from the rejected dialog and not from a call that opened
    // none.
    QVERIFY(answer.answered());
}

QTEST_MAIN(FolderPickerTest)
#include "FolderPickerTest.moc"
