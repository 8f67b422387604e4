// What the dialog adds beside the template's controls, as a user sees it:
// the progress text, the summary's figures and failure table, the folder
// checks before a run, the options below the template, remembered settings
// and the preview. The run's results are checked against the files.
#include "app/KorvaneApp.h"
#include "batch/PreviewJob.h"
#include "i18n/Messages.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/OtherUser.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/CompareView.h"
#include "ui/DialogUnits.h"
#include "ui/DisplayPicture.h"
#include "ui/FailureListDlg.h"
#include "ui/KorvaneDlg.h"
#include "ui/PreviewDlg.h"
#include "ui/ResultListDlg.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <sys/stat.h>
#include <filesystem>
#include <functional>
#include <tuple>

using namespace korvane;

namespace {

// Drives the real dialog from outside, as a user would: a test writes pictures into a temporary
// folder, finds controls by object name, presses start and compares what the dialog says with the
// files on disk. The message boxes and windows that open on the way are answered by ModalAnswerer
// objects, which have to exist before the click that opens them, and whose callbacks copy what
// they see into locals checked afterwards. This subclass makes the dialog's progress and idle
// members callable, so that a test can read the progress text or put the controls into their
// running state without a run.
class AddedDlg : public CKorvaneDlg {
public:
    using CKorvaneDlg::ProgressLine;
    using CKorvaneDlg::SetControlsIdle;
    using CKorvaneDlg::SetProgressPos;
    using CKorvaneDlg::SetProgressRange;
    using CKorvaneDlg::UpdateProgressText;
};

// Searches the whole tree below the dialog, so controls inside the options panel are found as well
// as direct children. The result is null when no child has both the name and the type T, which
// some tests use to show that a control is absent.
template <typename T>
T* Control(QWidget* dialog, const char* name) {
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

// fromStdString reads the bytes as UTF-8, so the Korean folder names and messages used here
// survive the trip.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Waits for the window to be active because the tests go on to send it mouse and key events. A
// failed QVERIFY returns from this helper alone: the test is marked as failed but its caller
// carries on.
void ShowAndActivate(QWidget* dialog) {
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

// Sets the text straight into the fields, so no folder chooser is opened. The paths are not
// checked here, and several tests pass a folder that is missing or a file.
void SetFolders(QWidget* d, const std::string& source, const std::string& result) {
    Control<QLineEdit>(d, "IDC_SOURCE_FOLDER")->setText(Q(source));
    Control<QLineEdit>(d, "IDC_RESULT_FOLDER")->setText(Q(result));
}

// Asks for both signs of a finished run: the job state back at Idle and the IDCANCEL button
// enabled again, which is disabled while a run lasts. qWaitFor keeps the event loop turning, so
// the run's messages and the answering of its summary go on meanwhile. After 60 seconds it gives
// up and returns false.
bool WaitForIdle(AddedDlg& d) {
    return QTest::qWaitFor(
        [&] {
            return d.m_jobState.load() == Idle && Control<QPushButton>(&d, "IDCANCEL")->isEnabled();
        },
        60000);
}

// Sends a real mouse click to the widget's middle, which unlike setChecked() also emits clicked.
// The widget has to be visible and enabled to react, so tests open the panel with IDC_OPTIONS
// before they click a box on it. A click on a check box toggles it, so the result depends on the
// state before.
void Click(QWidget* d, const char* name) {
    QWidget* widget = Control<QWidget>(d, name);
    QVERIFY2(widget, name);
    QTest::mouseClick(widget, Qt::LeftButton);
}

// Pictures of the screenshots, named after the program's language.
void Screenshot(QWidget* widget, const QString& name) {
    // Without this variable the function does nothing, so ordinary runs write no pictures and skip
    // the wait below.
    const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    // Gives pending layout and paint events time to be handled before the grab. Other events are
    // handled too, so a caller inside a signal handler can be entered again from here.
    QTest::qWait(50);
    widget->grab().save(folder + "/" + name + "-" + Q(CurrentLanguage()) + ".png");
}

// The one-argument file_size throws when the file is missing, so a result that was not written
// ends the test instead of counting as 0 bytes.
uint64_t SizeOf(const std::string& path) {
    return std::filesystem::file_size(path);
}

// "(1,234 → 567 바이트)" to its two numbers.
bool ParseByteLine(const QString& figures, uint64_t& before, uint64_t& after) {
    // The space after the second number stands before the unit, so the unit's word may differ by
    // language. The commas are taken out of both captures before the conversion because
    // toULongLong() does not accept thousands separators. Without a match the two outputs keep
    // their old values.
    const QRegularExpression line(QStringLiteral("\\(([\\d,]+) → ([\\d,]+) "));
    const QRegularExpressionMatch match = line.match(figures);
    if (!match.hasMatch()) return false;
    before = match.captured(1).remove(u',').toULongLong();
    after = match.captured(2).remove(u',').toULongLong();
    return true;
}

}  // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data is
// not a test itself: it fills the table of rows for the slot of the same name, which then runs
// once per row. The class has no data members, so a test shares nothing with the next one through
// it and can be run alone by its name.
class DialogAdditionsTest : public QObject {
    Q_OBJECT

private slots:
    void progressTexts_data();
    void progressTexts();
    void progressTextCountsFilesDone();
    void summaryFiguresMatchTheFiles();
    void failureTableFromTheSummary();
    void resultTableFromTheSummary();
    void failureTableFitsItsLongestRow();
    void missingResultFolderIsOffered_data();
    void missingResultFolderIsOffered();
    void folderProblemsStopBeforeTheRun_data();
    void folderProblemsStopBeforeTheRun();
    void unwritableResultFolderAsAnotherUser();
    void optionsBelowTheTemplate();
    void optionsReachTheEngine();
    void metadataChoiceAndGpsBoxReachTheResults();
    void losslessBoxGreysQualityAndResizeAndKeepsThePixels();
    void settingsSurviveARestart();
    void rememberedSettingsLiveInTheXdgFolder();
    void previewShowsTheRunsBytes();
    void previewOfAPictureBeyondQtsLimit();
    void previewQualityFieldRecomposes();
    void previewAt100OfAPictureBeyondTheDisplayLimit_data();
    void previewAt100OfAPictureBeyondTheDisplayLimit();
    void previewAnswersDuringAManyScanDecode();
    void previewOfALargePhotographScreenshot();
    void droppedFileOpensItsPreview();
    void qualityChoiceGivesTheCommandLinesBytes();
    void previewShowsTheChosenQualityAndMetric();
};

// The columns are qint64 because QFETCH needs exactly the type that was declared and streamed in;
// progressTexts() casts the byte counts to unsigned afterwards.
void DialogAdditionsTest::progressTexts_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<qint64>("bytesDone");
    QTest::addColumn<qint64>("bytesPlanned");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("text");
    // With no file done there is no rate to work from, so the text is the bare count, although 900
    // ms have passed.
    QTest::newRow("nothing done yet")
        << 0 << 372 << qint64(0) << qint64(9000) << qint64(900) << "0/372";
    // 124 files in 1.917 s are 64.7 a second. A third of the bytes took 1917 ms, so the other two
    // thirds take 3834 ms, shown rounded as 0:04.
    QTest::newRow("as the terminal shows it")
        << 124 << 372 << qint64(124) << qint64(372) << qint64(1917)
        << QString::fromUtf8("124/372 · 64.7개/초 · 0:04 남음");
    // The time left follows the bytes: the small files that ended first say
    // little of the large one still in flight.
    QTest::newRow("small files first")
        << 300 << 301 << qint64(3000000) << qint64(33000000) << qint64(2000)
        << QString::fromUtf8("300/301 · 150.0개/초 · 0:20 남음");
    // With no bytes planned the estimate falls back on the files: 7199 are left at 1 a second,
    // which is 1:59:59. The case also covers the form with hours.
    QTest::newRow("no byte known") << 1 << 7200 << qint64(0) << qint64(0) << qint64(1000)
                                   << QString::fromUtf8("1/7200 · 1.0개/초 · 1:59:59 남음");
    // 10 files in 4 s give 2.5 a second. The rate stays and the time left is 0:00, so the text
    // keeps its full form at the end.
    QTest::newRow("all done") << 10 << 10 << qint64(500) << qint64(500) << qint64(4000)
                              << QString::fromUtf8("10/10 · 2.5개/초 · 0:00 남음");
    // Files that appeared after the count: nothing is left, never less.
    QTest::newRow("more done than counted")
        << 12 << 10 << qint64(700) << qint64(500) << qint64(4000)
        << QString::fromUtf8("12/10 · 3.0개/초 · 0:00 남음");
}

// Needs no dialog: ProgressText() is a plain function of the counts and the elapsed time, so each
// row gives a fixed text.
void DialogAdditionsTest::progressTexts() {
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(qint64, bytesDone);
    QFETCH(qint64, bytesPlanned);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, text);
    if (CurrentLanguage() != "ko") QSKIP("the cases are written in Korean");
    // Filled by position: files done, files counted, bytes done, bytes planned. A change of the
    // order of the struct's members would swap them here without an error from the compiler where
    // the types agree.
    const RunProgress progress{done, total, static_cast<uint64_t>(bytesDone),
                               static_cast<uint64_t>(bytesPlanned)};
    // The elapsed time is passed in and not read from a clock, which is what makes the expected
    // rates exact.
    QCOMPARE(ProgressText(progress, elapsedMs), text);
}

// A run of a few hundred files: in the middle the text counts the files
// done (successes and failures), with a rate and the time left; at the end
// it says all were done, and the bar, which follows the files as they end,
// is full, failures included.
void DialogAdditionsTest::progressTextCountsFilesDone() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    // 300 good files and 4 broken ones make 304 in total. The halfway mark below is taken from the
    // good ones, 150.
    const int good = 300, broken = 4;
    for (int i = 0; i < good; ++i) {
        JpegRecipe recipe;
        recipe.width = 24 + i % 7;
        recipe.height = 16;
        recipe.seed = static_cast<unsigned>(i + 1);
        WriteJpeg(source + "/p" + std::to_string(i) + ".jpg", recipe);
    }
    // The broken files are part of the total on purpose: the bar is full at the end only if
    // failures move it too.
    for (int i = 0; i < broken; ++i)
        WriteText(source + "/broken" + std::to_string(i) + ".jpg", "not a picture");
    const int total = good + broken;

    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    QString middle, atTheEnd;
    int barAtTheEnd = -1, barMaximum = -1;
    auto* bar = Control<QProgressBar>(&d, "IDC_PROGRESS");
    // Catches the run in its middle from inside the bar's own signal, when the value becomes 150.
    // The text is refreshed first, so that it belongs to this moment and not to an earlier update.
    // The text is stored before Screenshot() lets other events in, so a nested call finds it
    // filled and returns.
    const auto connection = QObject::connect(bar, &QProgressBar::valueChanged, &d, [&](int value) {
        if (value != good / 2 || !middle.isEmpty()) return;
        d.UpdateProgressText();
        middle = d.ProgressLine();
        Screenshot(&d, QStringLiteral("dialog-progress"));
    });
    // The progress text is read while the summary is still open, because it is emptied once the
    // run is over, as the last checks of this test show.
    ModalAnswerer answer([&](QWidget*) {
        atTheEnd = d.ProgressLine();
        barAtTheEnd = bar->value();
        barMaximum = bar->maximum();
    });
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    // The handler writes to locals that are destroyed before the dialog is, so it must not stay
    // connected.
    QObject::disconnect(connection);

    // p0 ... as listed, the broken ones among them: between half the good
    // files and that plus every broken one are done at that moment.
    const QRegularExpression shape(
        QStringLiteral("^(\\d+)/%1 · \\d+\\.\\d%2 · \\d+:\\d\\d %3$")
            .arg(total)
            .arg(CurrentLanguage() == "ko" ? QString::fromUtf8("개/초")
                                           : QStringLiteral(" files/s"))
            .arg(CurrentLanguage() == "ko" ? QString::fromUtf8("남음") : QStringLiteral("left")));
    const QRegularExpressionMatch match = shape.match(middle);
    QVERIFY2(match.hasMatch(), qPrintable(middle));
    // With 300 good and 4 broken files this must be between 150 and 154.
    const int doneInTheMiddle = match.captured(1).toInt();
    QVERIFY(doneInTheMiddle >= good / 2 && doneInTheMiddle <= good / 2 + broken);
    // At the end the line has to begin with "304/304 · "; the rate and the time after it depend on
    // the machine and are not compared.
    QVERIFY2(atTheEnd.startsWith(QStringLiteral("%1/%1 · ").arg(total)), qPrintable(atTheEnd));
    QCOMPARE(barAtTheEnd, total);
    QCOMPARE(barMaximum, total);
    // Gone with the run.
    QVERIFY(d.ProgressLine().isEmpty());
    // The progress text has no label of its own under this name; it is read through
    // ProgressLine().
    QVERIFY(!Control<QLabel>(&d, "IDC_PROGRESS_TEXT"));
}

// Sets up one file for each kind of outcome and adds up the expected figures from the files
// themselves. Five JPEG names are tried and four give a result; the text file is counted apart. A
// second run over the same folders then checks the figures of skipped files.
void DialogAdditionsTest::summaryFiguresMatchTheFiles() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    for (int i = 0; i < 3; ++i)
        WritePhoto(source + "/photo" + std::to_string(i) + ".jpg", 64 + i, 48, unsigned(i + 1), 98);
    // Noise stored at quality 30 gains nothing from being compressed again at the dialog's higher
    // quality, so this file has to come out as its own bytes and be counted as kept.
    JpegRecipe low;
    low.width = 64, low.height = 48, low.quality = 30;
    WriteJpeg(source + "/noise.jpg", low, MakeNoise(64 * 48 * 3, 4711));
    WriteText(source + "/broken.jpg", "not a picture");
    // Counted as left out, as the terminal's details count it.
    WriteText(source + "/notes.txt", "not a photograph");
    // The files that must have a result. broken.jpg is missing here because a failed file has no
    // part in the byte totals.
    const char* made[] = {"photo0.jpg", "photo1.jpg", "photo2.jpg", "noise.jpg"};

    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    QString text, figures;
    bool hasFailureButton = false;
    // The label is looked up with a check: if it is missing, figures stays empty and
    // ParseByteLine() fails with a readable message instead of a crash inside the callback.
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        text = box->text();
        if (auto* label = Control<QLabel>(box, "summaryFigures")) figures = label->text();
        hasFailureButton = Control<QPushButton>(box, "IDC_SHOW_FAILURES") != nullptr;
        Screenshot(box, QStringLiteral("summary"));
    });
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));

    // The plural form is chosen by the total, 5, and the sentence then takes 5 and 4 in that
    // order.
    QCOMPARE(text, Q(FormatText(TrN("%d개의 파일중 %d개 처리함", 5), 5, 4)));
    uint64_t before = 0, after = 0, expectedBefore = 0, expectedAfter = 0;
    for (const char* name : made) {
        // The total before includes noise.jpg, which is the same size on both sides, so a kept
        // file lowers the percentage without changing the bytes saved.
        expectedBefore += SizeOf(source + "/" + name);
        expectedAfter += SizeOf(result + "/" + name);
    }
    QVERIFY2(ParseByteLine(figures, before, after), qPrintable(figures));
    QCOMPARE(before, expectedBefore);
    QCOMPARE(after, expectedAfter);
    // The noise kept its own bytes.
    QVERIFY(ReadBytes(result + "/noise.jpg") == ReadBytes(source + "/noise.jpg"));
    const QStringList lines = figures.split(u'\n');
    // The lines are addressed by position below: 0 has the saving, 2 ends in the time, 3 has the
    // outcomes and 4 the files left out.
    QCOMPARE(lines.size(), 5);
    // Saving as a share of the size before: 1,000 bytes that become 600 give 40.0. It is formatted
    // with one decimal and an English point, as the label has to show it.
    const double saving =
        (double(expectedBefore) - double(expectedAfter)) * 100.0 / double(expectedBefore);
    QVERIFY2(lines[0].contains(QLocale(QLocale::English).toString(saving, 'f', 1) + "%"),
             qPrintable(lines[0]));
    // A run of five small pictures has to take less than ten seconds, so the time ends in 0:0 and
    // one digit.
    QVERIFY2(lines[2].contains(QRegularExpression(QStringLiteral(" 0:0\\d$"))),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], TrQ("다시 압축 %1개, 원본 그대로 %2개, 건너뜀 %3개, 실패 %4개")
                           .arg(3)
                           .arg(1)
                           .arg(0)
                           .arg(1));
    // notes.txt is this one file. It is neither in the 5 of the sentence nor in the outcomes of
    // the line above.
    QCOMPARE(lines[4], TrQN("다른 종류의 파일 %1개는 제외함", 1).arg(1));
    QVERIFY(hasFailureButton);

    // Again with skip existing and without the broken file: all four are
    // skipped, nothing failed, no failure button.
    std::remove((source + "/broken.jpg").c_str());
    // The skip box is on the options panel, which is opened here first. The results of the first
    // run are still in place, and they are what makes the second run skip.
    Click(&d, "IDC_OPTIONS");
    Control<QCheckBox>(&d, "IDC_SKIP_EXISTING")->setChecked(true);
    // hasFailureButton is still true from the first run, so the check at the end holds only if
    // this callback really saw the second summary.
    ModalAnswerer again([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        figures = Control<QLabel>(box, "summaryFigures")->text();
        hasFailureButton = Control<QPushButton>(box, "IDC_SHOW_FAILURES") != nullptr;
    });
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    QVERIFY2(figures.split(u'\n').contains(
                 TrQ("다시 압축 %1개, 원본 그대로 %2개, 건너뜀 %3개, 실패 %4개")
                     .arg(0)
                     .arg(0)
                     .arg(4)
                     .arg(0)),
             qPrintable(figures));
    QVERIFY(!hasFailureButton);
}

// Three different failures are made: text in place of a picture, an empty file, and a real picture
// cut after 200 bytes. They lie in two folders, so the table has to show relative paths, and one
// name is long enough to test the column widths. The callbacks gather everything; the comparisons
// come after the run.
void DialogAdditionsTest::failureTableFromTheSummary() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(source + "/2026 제주 여행");
    MakeDir(result);
    WritePhoto(source + "/fine.jpg", 40, 30);
    WriteText(source + "/words.jpg", "just words\n");
    WriteText(source + "/2026 제주 여행/a rather long name of a broken picture.jpg", "");
    const Bytes fine = ReadBytes(source + "/fine.jpg");
    WriteBytes(source + "/2026 제주 여행/cut.jpg", Bytes(fine.begin(), fine.begin() + 200));

    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    // The two failures in the inner folder are met only with this box on. Without it the table
    // would have one row.
    Control<QCheckBox>(&d, "IDC_SUBFOLDERS")->setChecked(true);
    QStringList paths, reasons, sortedDown;
    QString copied, copiedOne, clipboard;
    bool fits = true, noScrolling = false;
    // Runs while the failure list is open. The order matters: the whole copy is taken before a row
    // is selected, since a selection narrows what CopyText() returns, and the rows are read before
    // the sort is reversed.
    auto inspectList = [&](QWidget* modal) {
        auto* list = qobject_cast<CFailureListDlg*>(modal);
        if (!list) return;
        auto* table = Control<QTableWidget>(list, "IDC_FAILURE_TABLE");
        // The columns have to be wider than their texts, strictly, so that no cell is shown
        // shortened. A horizontal scroll bar with a maximum of 0 then means that both columns also
        // fit the window.
        for (int row = 0; row < table->rowCount(); ++row) {
            paths << table->item(row, 0)->text();
            reasons << table->item(row, 1)->text();
            for (int column = 0; column < 2; ++column)
                fits = fits && table->fontMetrics().horizontalAdvance(
                                   table->item(row, column)->text()) < table->columnWidth(column);
        }
        noScrolling = table->horizontalScrollBar()->maximum() == 0;
        Screenshot(list, QStringLiteral("failure-list"));
        copied = list->CopyText();
        // Moving the indicator sorts the rows only in a table that has sorting enabled, so the
        // reading after it checks that as well.
        table->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
        for (int row = 0; row < table->rowCount(); ++row)
            sortedDown << table->item(row, 0)->text();
        // After the descending sort row 0 is words.jpg, which is why the copy of one row is
        // compared with that file below.
        table->selectRow(0);
        copiedOne = list->CopyText();
        table->setFocus();
        // Sends the shortcut to the table itself, which needs the focus, and then reads the
        // clipboard: the key must copy the same text as CopyText().
        QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
        clipboard = QApplication::clipboard()->text();
    };
    bool summaryStayedOpen = false;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        // A timer does not fire again inside its own call: the list, opened
        // in a nested loop, is answered by one of its own.
        ModalAnswerer listAnswer(inspectList);
        Click(box, "IDC_SHOW_FAILURES");
        // The summary has to be there again after the list is closed, so that the user can go on
        // from it.
        summaryStayedOpen = listAnswer.answered() && box->isVisible();
    });
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    QVERIFY(summaryStayedOpen);

    const QString folder = QString::fromUtf8("2026 제주 여행/");
    // Paths in ascending order: the folder beginning with the digit 2 comes before words.jpg, and
    // inside it "a rather" comes before "cut".
    QCOMPARE(paths, (QStringList{folder + "a rather long name of a broken picture.jpg",
                                 folder + "cut.jpg", QStringLiteral("words.jpg")}));
    QCOMPARE(reasons.size(), 3);
    // The file begins with "ju", and the ASCII codes of j and u are 0x6a and 0x75. The reason has
    // to name the bytes found.
    QCOMPARE(reasons[2], CurrentLanguage() == "ko"
                             ? QString::fromUtf8("JPEG 파일이 아님: 0x6a 0x75로 시작함")
                             : QStringLiteral("Not a JPEG file: starts with 0x6a 0x75"));
    for (const QString& reason : reasons)
        QVERIFY(!reason.isEmpty());
    QVERIFY(fits);
    QVERIFY(noScrolling);
    QStringList reversed = paths;
    std::reverse(reversed.begin(), reversed.end());
    QCOMPARE(sortedDown, reversed);
    // One line break for each of the three rows and none more, so the copy has no heading line.
    // Path and reason are separated by a tab, which a spreadsheet takes as two columns.
    QCOMPARE(copied.count(u'\n'), 3);
    QVERIFY(copied.startsWith(paths[0] + "\t" + reasons[0] + "\n"));
    QCOMPARE(copiedOne, QStringLiteral("words.jpg\t") + reasons[2] + "\n");
    QCOMPARE(clipboard, copiedOne);
}

// Receives the URLs the dialog asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // In the order of the requests, so a test can compare both their number and their targets.
    QList<QUrl> urls;
public slots:
    // QDesktopServices finds this method by its name at run time, so it has to stay a slot that
    // takes one QUrl, and its name has to match the string given to setUrlHandler().
    void open(const QUrl& url) { urls.append(url); }
};

// After a run the summary opens a table of every file: sizes, saving and
// outcome, the failures first, then the pictures that grew; sortable by
// size; and the result folder opens in the desktop's file manager.
void DialogAdditionsTest::resultTableFromTheSummary() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    WritePhoto(source + "/small.jpg", 40, 30, 1, 97);    // enlarged to 400: grows
    WritePhoto(source + "/large.jpg", 800, 600, 2, 97);  // made smaller
    WriteText(source + "/broken.jpg", "not a picture");

    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    // setChecked() emits no clicked signal, so the handler that makes the size field follow the
    // box is called by hand.
    Control<QCheckBox>(&d, "IDC_RESIZE")->setChecked(true);
    d.OnResizeCheck();
    Control<QLineEdit>(&d, "IDC_SIZE")->setText(QStringLiteral("400"));
    UrlCatcher catcher;
    // The handler is registered for the whole process. It keeps the test from opening a real file
    // manager, and it is removed again below before catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QStringList paths, outcomes, sourceSizes, bySize;
    bool summaryStayedOpen = false;
    // Reads the table in the order it opens with, then sorts it by source size and reads the paths
    // again. The folder button is pressed last, and gives the first of the two URLs expected at
    // the end.
    auto inspectTable = [&](QWidget* modal) {
        auto* list = qobject_cast<CResultListDlg*>(modal);
        if (!list) return;
        auto* table = Control<QTableWidget>(list, "IDC_RESULT_TABLE");
        for (int row = 0; row < table->rowCount(); ++row) {
            paths << table->item(row, CResultListDlg::PathColumn)->text();
            outcomes << table->item(row, CResultListDlg::OutcomeColumn)->text();
            sourceSizes << table->item(row, CResultListDlg::SourceColumn)->text();
        }
        Screenshot(list, QStringLiteral("result-table"));
        table->horizontalHeader()->setSortIndicator(CResultListDlg::SourceColumn,
                                                    Qt::AscendingOrder);
        for (int row = 0; row < table->rowCount(); ++row)
            bySize << table->item(row, CResultListDlg::PathColumn)->text();
        Click(list, "IDC_OPEN_RESULT_FOLDER");
    };
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        // The table opens in an event loop nested in this callback, so it needs an answerer of its
        // own, made before the click.
        ModalAnswerer tableAnswer(inspectTable);
        Click(box, "IDC_SHOW_RESULTS");
        summaryStayedOpen = tableAnswer.answered() && box->isVisible();
        Click(box, "IDC_OPEN_RESULT_FOLDER");
    });
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY(summaryStayedOpen);

    // Failures first, then the picture that grew, then the one that became smaller. small.jpg goes
    // from 40 to 400 pixels wide and large.jpg from 800 to 400.
    QCOMPARE(paths, (QStringList{"broken.jpg", "small.jpg", "large.jpg"}));
    // An empty argument leaves just the words before the reason, so the check holds in each
    // language and for whatever reason is given.
    QVERIFY2(outcomes[0].startsWith(TrQ("실패: %1").arg(QString())), qPrintable(outcomes[0]));
    QCOMPARE(outcomes[1], TrQ("커짐"));
    QCOMPARE(outcomes[2], TrQ("다시 압축"));
    QCOMPARE(sourceSizes[2], SizeText(SizeOf(source + "/large.jpg")));
    // broken.jpg has 13 bytes of text, and the 40 x 30 picture is far smaller than the one of 800
    // x 600.
    QCOMPARE(bySize, (QStringList{"broken.jpg", "small.jpg", "large.jpg"}));
    // One request came from the button of the table and one from that of the summary; both must
    // name the result folder itself.
    QCOMPARE(catcher.urls.size(), 2);
    for (const QUrl& url : catcher.urls)
        QCOMPARE(url, QUrl::fromLocalFile(QString::fromStdString(result)));
}

// Thousands of failures, the longest path last: its column still shows it whole.
void DialogAdditionsTest::failureTableFitsItsLongestRow() {
    QList<FailureEntry> failures;
    // More rows than the 1000 that a Qt header looks at by default when it fits a column to its
    // contents. The longest entry, appended after them, is therefore missed by a table that relies
    // on that default.
    for (int i = 0; i < 3000; ++i)
        failures.append({QStringLiteral("folder/p%1.jpg").arg(i), QStringLiteral("truncated")});
    const QString longest = QStringLiteral("a/much/longer/path/to/a/picture/at/the/end.jpg");
    failures.append({longest, QStringLiteral("a reason that is longer than the others")});
    CFailureListDlg list(failures);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto* table = Control<QTableWidget>(&list, "IDC_FAILURE_TABLE");
    QCOMPARE(table->rowCount(), 3001);
    const QString lastRow[2] = {failures.last().path, failures.last().reason};
    for (int column = 0; column < 2; ++column)
        QVERIFY(table->fontMetrics().horizontalAdvance(lastRow[column]) <
                table->columnWidth(column));
    // Wide columns alone are not enough: the window has to be wide enough to show both without
    // scrolling.
    QCOMPARE(table->horizontalScrollBar()->maximum(), 0);
}

void DialogAdditionsTest::missingResultFolderIsOffered_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no starts nothing") << false;
    QTest::newRow("yes makes it and runs") << true;
}

// One callback serves both boxes that can appear: the question about the folder, which has a Yes
// button, and the summary, which has none. The number of boxes answered then tells whether a run
// took place.
void DialogAdditionsTest::missingResultFolderIsOffered() {
    QFETCH(bool, yes);
    TempDir root;
    const std::string source = root / "source";
    // Two levels are missing, so a yes has to create the parent folder as well.
    const std::string result = root / "new/deeper";
    MakeDir(source);
    WritePhoto(source + "/a.jpg", 40, 30);
    WritePhoto(source + "/b.jpg", 30, 40, 2);
    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    QString question, yesText, noText;
    bool noIsDefault = false;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // button() gives null for a button the box does not have. This lets the summary pass
        // without overwriting what was read from the question.
        if (!box || !box->button(QMessageBox::Yes)) return;
        question = box->text();
        yesText = box->button(QMessageBox::Yes)->text();
        noText = box->button(QMessageBox::No)->text();
        // With No as the default, pressing Enter without reading creates nothing.
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        Screenshot(box, QStringLiteral("missing-folder"));
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    // An answerer stops after its first box unless told to repeat, and the yes case has two to
    // answer.
    answer.setRepeat(true);
    Click(&d, "IDC_START");
    // The box has to be counted before the wait for idle. The dialog is also idle before the
    // question appears, so that wait alone could return too early.
    QVERIFY(QTest::qWaitFor([&] { return answer.count() >= 1; }, 5000));
    QVERIFY(WaitForIdle(d));
    QCOMPARE(question, TrQ("결과 폴더가 없습니다:\n%1\n새로 만들까요?").arg(Q(result)));
    QCOMPARE(yesText, TrQ("예"));
    QCOMPARE(noText, TrQ("아니요"));
    QVERIFY(noIsDefault);
    if (!yes) {
        // Leaves a summary time to appear if a run had been started after all; the count of 1 is
        // checked only then.
        QTest::qWait(100);
        QCOMPARE(answer.count(), 1);  // no run, no summary
        QVERIFY(!FileExists(root / "new"));
    } else {
        // The second box is the summary, and answer.text() is the text of the box answered last.
        QVERIFY(QTest::qWaitFor([&] { return answer.count() >= 2; }, 10000));
        QCOMPARE(answer.text(), Q(FormatText(TrN("%d개의 파일 전부 처리 완료!", 2), 2)));
        QCOMPARE(ListTree(result), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
    answer.stop();
}

void DialogAdditionsTest::folderProblemsStopBeforeTheRun_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("result is a file") << "result file";
    QTest::newRow("source missing") << "source missing";
    QTest::newRow("source is a file") << "source file";
}

// Starts from a valid pair of folders and spoils one of them for each row, so the message can have
// one cause only.
void DialogAdditionsTest::folderProblemsStopBeforeTheRun() {
    QFETCH(QString, what);
    TempDir root;
    std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    WritePhoto(source + "/a.jpg", 40, 30);
    QString expected;
    if (what == "result file") {
        result = root / "result.txt";
        WriteText(result, "x");
        expected = TrQ("결과가 폴더가 아닙니다") + ": " + Q(result);
    } else if (what == "source missing") {
        source = root / "gone";
        expected = TrQ("원본 폴더가 없습니다") + ": " + Q(source);
    } else {
        // The picture itself is given as the source folder: the path exists, but is not a folder,
        // which has a message of its own.
        source = source + "/a.jpg";
        expected = TrQ("원본이 폴더가 아닙니다") + ": " + Q(source);
    }
    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    // Begins as true so that the test fails if the callback does not run. IDCANCEL is disabled
    // during a run, so finding it enabled means that no run had begun when the message came.
    bool runningDuringMessage = true;
    ModalAnswerer answer([&](QWidget*) {
        runningDuringMessage = !Control<QPushButton>(&d, "IDCANCEL")->isEnabled();
    });
    Click(&d, "IDC_START");
    QVERIFY(QTest::qWaitFor([&] { return answer.answered(); }, 5000));
    QCOMPARE(answer.text(), expected);
    QVERIFY(!runningDuringMessage);  // told before anything started
    QCOMPARE(d.m_jobState.load(), int(Idle));
    // In the first row the result is a file and has no tree to list. In the other two the folder
    // exists and must still be empty.
    if (what != "result file") QVERIFY(ListTree(result).empty());
}

// As root every folder can be written: the test runs itself as nobody, who
// may list the source but not write the result folder.
void DialogAdditionsTest::unwritableResultFolderAsAnotherUser() {
    // The two variables tell the two roles of this test apart. They are unset in the first
    // process, which prepares the folders and starts the program again; the second process finds
    // them set, does the check and returns before the part that would start another.
    const QString source = qEnvironmentVariable("KORVANE_CHILD_SOURCE");
    const QString result = qEnvironmentVariable("KORVANE_CHILD_RESULT");
    if (!source.isEmpty()) {
        AddedDlg d;
        ShowAndActivate(&d);
        SetFolders(&d, source.toStdString(), result.toStdString());
        ModalAnswerer answer;
        Click(&d, "IDC_START");
        QVERIFY(QTest::qWaitFor([&] { return answer.answered(); }, 5000));
        // The message has three parts: the sentence, the folder and the system's own text for
        // EACCES, in the program's language.
        QCOMPARE(answer.text(),
                 TrQ("결과 폴더에 쓸 수 없습니다") + ": " + result + ": " + Q(ErrnoText(EACCES)));
        QCOMPARE(d.m_jobState.load(), int(Idle));
        return;
    }
    if (!CanRunAsNobody()) QSKIP("needs root and setpriv to run as nobody");
    TempDir root;
    // The folder above has to be open to others, or nobody could not even reach the source and a
    // different message would come.
    chmod(root.path().c_str(), 0755);
    const std::string src = root / "source", dst = root / "result";
    MakeDir(src);
    MakeDir(dst);
    WritePhoto(src + "/a.jpg", 40, 30);
    chmod(src.c_str(), 0755);
    chmod((src + "/a.jpg").c_str(), 0644);
    // Read and enter but not write, for everyone. root is not held back by these bits, which is
    // why the check has to run as another user.
    chmod(dst.c_str(), 0555);
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    // env sets the variables for the new process, and the configuration and runtime folders are
    // pointed at the temporary one. The last argument is the name of this test, so the second
    // process runs nothing else.
    const ProgramResult child =
        RunAsNobody({"/usr/bin/env", "KORVANE_CHILD_SOURCE=" + src, "KORVANE_CHILD_RESULT=" + dst,
                     "XDG_CONFIG_HOME=" + root.path(), "XDG_RUNTIME_DIR=" + root.path(), program,
                     "unwritableResultFolderAsAnotherUser"});
    // The exit status of Qt Test is the number of failures, so 0 means that the checks of the
    // second process held. Its output is shown if they did not.
    QVERIFY2(child.status == 0, (child.out + child.err).c_str());
    QVERIFY(ListTree(dst).empty());
}

void DialogAdditionsTest::optionsBelowTheTemplate() {
    AddedDlg d;
    ShowAndActivate(&d);
    // Sizes are in dialog units, which depend on the font, so the expected pixels are worked out
    // from the dialog's own font and not written as numbers.
    const CDialogUnits units(d.font());
    // A first start: the template's size, the options hidden and off.
    QCOMPARE(d.size(), QSize(units.ToPixelsX(342), units.ToPixelsY(87)));
    QVERIFY(!Control<QWidget>(&d, "optionsPanel")->isVisible());
    QVERIFY(Control<QWidget>(&d, "IDC_OPTIONS")->isVisible());
    QCOMPARE(Control<QComboBox>(&d, "IDC_METADATA")->currentIndex(), int(MetadataPolicy::Exif));
    for (const char* box : {"IDC_NO_GPS", "IDC_NO_ENLARGE", "IDC_SKIP_EXISTING"})
        QVERIFY2(!Control<QCheckBox>(&d, box)->isChecked(), box);

    QWidget* sizeField = Control<QWidget>(&d, "IDC_SIZE");
    const QRect sizeBefore = sizeField->geometry();
    Click(&d, "IDC_OPTIONS");
    // The window grows by 63 units, from 87 to 150, and its width stays. Equal minimum and maximum
    // sizes mean that the user cannot resize it.
    QCOMPARE(d.size(), QSize(units.ToPixelsX(342), units.ToPixelsY(150)));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QWidget* panel = Control<QWidget>(&d, "optionsPanel");
    QVERIFY(panel->isVisible());
    QCOMPARE(sizeField->geometry(), sizeBefore);  // the template's controls stay put
    Screenshot(&d, QStringLiteral("dialog-options"));

    // Inside the window, clear of the template, and of one another.
    QList<QWidget*> controls;
    // The group box is left out because it surrounds the others and would overlap each of them.
    // Just direct children are taken, so the inner parts of a combo box are not compared with it.
    for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName() != QStringLiteral("optionsGroup")) controls << child;
    // Fails when a control is added to the panel or taken away, as a reminder to go through the
    // layout and the tab order again.
    QCOMPARE(controls.size(), 14);
    const QRect inWindow(QPoint(0, 0), d.size());
    for (int i = 0; i < controls.size(); ++i) {
        // Child geometry is relative to the panel, so it is moved by the panel's position to
        // compare it with the window. The group box is a sibling in the same panel and is compared
        // without that shift.
        const QRect placed = controls[i]->geometry().translated(panel->pos());
        QVERIFY2(inWindow.contains(placed), qPrintable(controls[i]->objectName()));
        QVERIFY2(
            Control<QWidget>(panel, "optionsGroup")->geometry().contains(controls[i]->geometry()),
            qPrintable(controls[i]->objectName()));
        // Starting at i + 1 looks at each pair once: 91 pairs for 14 controls.
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                     qPrintable(controls[i]->objectName() + " / " + controls[j]->objectName()));
    }
    // The toggle covers none of the template's controls.
    const QRect toggle = Control<QWidget>(&d, "optionsToggleArea")->geometry();
    for (QWidget* child : d.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName().startsWith(QStringLiteral("IDC_")) ||
            child->objectName().endsWith(QStringLiteral("Label")))
            QVERIFY2(!toggle.intersects(child->geometry()), qPrintable(child->objectName()));

    // Tab order: the template's, then the additions in their order.
    QStringList chain;
    // Begins behind IDCANCEL and follows the focus chain, which is a ring. The loop ends after six
    // names or when it is back at the start. Widgets that Tab does not stop at, or that are
    // hidden, are passed over.
    QWidget* first = Control<QWidget>(&d, "IDCANCEL");
    QWidget* w = first->nextInFocusChain();
    while (w != first && chain.size() < 6) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible()) chain << w->objectName();
        w = w->nextInFocusChain();
    }
    QCOMPARE(chain, (QStringList{"IDC_OPTIONS", "IDC_METADATA", "IDC_NO_GPS", "IDC_PREVIEW",
                                 "IDC_NO_ENLARGE", "IDC_SKIP_EXISTING"}));
    // While a run lasts, none of them can be changed.
    d.SetControlsIdle(false);
    // The running state is set directly, without a run. Labels are exempt since they take no
    // input.
    for (QWidget* control : controls)
        if (!qobject_cast<QLabel*>(control))
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(!Control<QWidget>(&d, "IDC_OPTIONS")->isEnabled());
    // Back to idle first, as the toggle is disabled in the running state and would ignore the
    // click.
    d.SetControlsIdle(true);
    Click(&d, "IDC_OPTIONS");
    QCOMPARE(d.size(), QSize(units.ToPixelsX(342), units.ToPixelsY(87)));
}

// First checks that the values of the controls arrive in the members that a run reads, with
// combinations that would show two boxes swapped. Then checks one of them, no enlarge, by the size
// of a real result.
void DialogAdditionsTest::optionsReachTheEngine() {
    struct Case {
        int metadata;
        bool noGps, noEnlarge, skip;
    };
    for (const Case& c :
         {Case{1, true, false, true}, Case{2, false, true, false}, Case{0, false, false, false}}) {
        AddedDlg d;
        Control<QComboBox>(&d, "IDC_METADATA")->setCurrentIndex(c.metadata);
        Control<QCheckBox>(&d, "IDC_NO_GPS")->setChecked(c.noGps);
        Control<QCheckBox>(&d, "IDC_NO_ENLARGE")->setChecked(c.noEnlarge);
        Control<QCheckBox>(&d, "IDC_SKIP_EXISTING")->setChecked(c.skip);
        // UpdateData(true) copies from the controls into the members. Until then the members keep
        // their old values.
        QVERIFY(d.UpdateData(true));
        QCOMPARE(int(d.m_metadata), c.metadata);
        QCOMPARE(d.m_bNoGps, c.noGps);
        QCOMPARE(d.m_bNoEnlarge, c.noEnlarge);
        QCOMPARE(d.m_bSkipExisting, c.skip);
    }
    // No enlarge in a real run: a picture already under the limit keeps its
    // size; without the box it is enlarged.
    for (bool noEnlarge : {true, false}) {
        TempDir root;
        const std::string source = root / "source", result = root / "result";
        MakeDir(source);
        MakeDir(result);
        WritePhoto(source + "/small.jpg", 40, 30);
        AddedDlg d;
        ShowAndActivate(&d);
        SetFolders(&d, source, result);
        Click(&d, "IDC_RESIZE");
        Control<QLineEdit>(&d, "IDC_SIZE")->setText(QStringLiteral("80"));
        Click(&d, "IDC_OPTIONS");
        // The box is off in a new dialog, so one click turns it on. In the other round it is left
        // alone.
        if (noEnlarge) Click(&d, "IDC_NO_ENLARGE");
        ModalAnswerer answer;
        Click(&d, "IDC_START");
        QVERIFY(WaitForIdle(d));
        // With a limit of 80 the 40 x 30 picture becomes 80 wide, or stays at 40 when enlarging is
        // off.
        QCOMPARE(DecodeJpeg(ReadBytes(result + "/small.jpg")).width, noEnlarge ? 40 : 80);
    }
}

// The metadata list and the GPS box as exiftool sees the results: a
// photograph with a camera model and a GPS position, run with each choice.
void DialogAdditionsTest::metadataChoiceAndGpsBoxReachTheResults() {
    const char* const exiftool = "/usr/bin/exiftool";
    // The tags are both written and read by a separate program, so the results are not judged by
    // this program's own Exif code. Without it the test is skipped and not failed.
    if (!FileExists(exiftool)) QSKIP("exiftool is not installed (libimage-exiftool-perl)");
    TempDir root;
    const std::string photo = root / "photo.jpg";
    WritePhoto(photo, 64, 48);
    // Gives the photograph the two things the choices differ in, a camera model and a position.
    // -overwrite_original keeps exiftool from leaving a backup copy beside it.
    const ProgramResult tagged = RunProgram(
        {exiftool, "-q", "-overwrite_original", "-Model=Test Camera", "-GPSLatitude=33.45",
         "-GPSLatitudeRef=N", "-GPSLongitude=126.57", "-GPSLongitudeRef=E", photo});
    QVERIFY2(tagged.status == 0, tagged.err.c_str());
    struct Case {
        int metadata;
        bool noGps;
        bool model, gps;  // what the result still says
    };
    // Index 0 keeps both tags, and with the GPS box the model only; index 1 with the box also
    // keeps the model; index 2 drops both without needing the box.
    for (const Case& c : {Case{0, false, true, true}, Case{0, true, true, false},
                          Case{1, true, true, false}, Case{2, false, false, false}}) {
        // The name separates the folders of the rounds, for example "source0" and "source0-nogps",
        // so no round finds the result of another.
        const std::string name = std::to_string(c.metadata) + (c.noGps ? "-nogps" : "");
        const std::string source = root / ("source" + name), result = root / ("result" + name);
        MakeDir(source);
        MakeDir(result);
        WriteBytes(source + "/photo.jpg", ReadBytes(photo));
        AddedDlg d;
        ShowAndActivate(&d);
        SetFolders(&d, source, result);
        Click(&d, "IDC_OPTIONS");
        Control<QComboBox>(&d, "IDC_METADATA")->setCurrentIndex(c.metadata);
        if (c.noGps) Click(&d, "IDC_NO_GPS");
        ModalAnswerer answer;
        Click(&d, "IDC_START");
        QVERIFY(WaitForIdle(d));
        // The second -s prints the tag name, a colon and the value without padding, which is the
        // exact form "Model: Test Camera" searched for below.
        const ProgramResult tags =
            RunProgram({exiftool, "-s", "-s", "-Model", "-GPS:all", result + "/photo.jpg"});
        QVERIFY2(tags.status == 0, tags.err.c_str());
        const QString out = Q(tags.out);
        QVERIFY2(out.contains(QStringLiteral("Model: Test Camera")) == c.model,
                 qPrintable(Q(name) + ": " + out));
        QVERIFY2(out.contains(QStringLiteral("GPSLatitude")) == c.gps,
                 qPrintable(Q(name) + ": " + out));
    }
}

// The lossless box greys the fields it has no use for (and the trim box
// follows it), and a run with it keeps every pixel of the source.
void DialogAdditionsTest::losslessBoxGreysQualityAndResizeAndKeepsThePixels() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    // Neither 67 nor 45 is a multiple of 8, so the picture ends in partly filled blocks on its
    // right and lower edges, and these have to be kept as well.
    WritePhoto(source + "/photo.jpg", 67, 45);
    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    Click(&d, "IDC_OPTIONS");
    // The trim box works the other way round from the quality and size fields: it can be used only
    // while the lossless box is on.
    QVERIFY(!Control<QWidget>(&d, "IDC_TRIM")->isEnabled());
    Click(&d, "IDC_LOSSLESS");
    QVERIFY(!Control<QWidget>(&d, "IDC_QUALITY")->isEnabled());
    QVERIFY(!Control<QWidget>(&d, "IDC_RESIZE")->isEnabled());
    QVERIFY(!Control<QWidget>(&d, "IDC_SIZE")->isEnabled());
    QVERIFY(Control<QWidget>(&d, "IDC_TRIM")->isEnabled());
    Screenshot(&d, QStringLiteral("dialog-lossless"));
    ModalAnswerer answer;
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    QVERIFY(d.m_bLossless);
    const DecodedJpeg before = DecodeJpeg(ReadBytes(source + "/photo.jpg"));
    const DecodedJpeg after = DecodeJpeg(ReadBytes(result + "/photo.jpg"));
    QVERIFY(before.ok && after.ok);
    // The decoded pixels are compared and not the files, since the result may be coded differently
    // and still hold the same picture.
    QVERIFY(before.pixels == after.pixels);
    // After the run the fields are still as the box wants them.
    QVERIFY(!Control<QWidget>(&d, "IDC_QUALITY")->isEnabled());
    // A second click turns the box off again, and the fields have to change back, trim included.
    Click(&d, "IDC_LOSSLESS");
    QVERIFY(Control<QWidget>(&d, "IDC_QUALITY")->isEnabled());
    QVERIFY(Control<QWidget>(&d, "IDC_RESIZE")->isEnabled());
    QVERIFY(!Control<QWidget>(&d, "IDC_TRIM")->isEnabled());
}

void DialogAdditionsTest::settingsSurviveARestart() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    // An ini file in the temporary folder stands in for the user's own settings. It is declared
    // outside the inner block because it has to outlive the dialogs that use it.
    QSettings store(Q(root / "settings.conf"), QSettings::IniFormat);
    {
        AddedDlg d;
        d.SetSettingsStore(&store);
        ShowAndActivate(&d);
        // Nothing remembered yet: the defaults.
        QCOMPARE(Control<QLineEdit>(&d, "IDC_SOURCE_FOLDER")->text(), QString());
        QCOMPARE(Control<QLineEdit>(&d, "IDC_QUALITY")->text(), QStringLiteral("80"));
        QCOMPARE(Control<QLineEdit>(&d, "IDC_SIZE")->text(), QStringLiteral("1024"));
        QVERIFY(!Control<QWidget>(&d, "optionsPanel")->isVisible());
        SetFolders(&d, source, result);
        Control<QLineEdit>(&d, "IDC_QUALITY")->setText(QStringLiteral("65"));
        Click(&d, "IDC_RESIZE");
        Control<QLineEdit>(&d, "IDC_SIZE")->setText(QStringLiteral("800"));
        // Set through the index, which has to be the same number as the rotation value; the check
        // after the restart relies on this too.
        Control<QComboBox>(&d, "IDC_ROTATION")->setCurrentIndex(RotateCCW);
        Click(&d, "IDC_SUBFOLDERS");
        Click(&d, "IDC_OPTIONS");
        Control<QComboBox>(&d, "IDC_METADATA")->setCurrentIndex(int(MetadataPolicy::None));
        Click(&d, "IDC_NO_GPS");
        Click(&d, "IDC_NO_ENLARGE");
        Click(&d, "IDC_SKIP_EXISTING");
        ModalAnswerer answer;
        // The run is what stores the settings. The value 33 typed after it is expected to be lost,
        // and 65 to come back.
        Click(&d, "IDC_START");
        QVERIFY(WaitForIdle(d));
        // Changed after the run and closed without another: not kept.
        Control<QLineEdit>(&d, "IDC_QUALITY")->setText(QStringLiteral("33"));
        QVERIFY(d.close());
    }
    AddedDlg again;
    again.SetSettingsStore(&store);
    ShowAndActivate(&again);
    QCOMPARE(Control<QLineEdit>(&again, "IDC_SOURCE_FOLDER")->text(), Q(source));
    QCOMPARE(Control<QLineEdit>(&again, "IDC_RESULT_FOLDER")->text(), Q(result));
    QCOMPARE(Control<QLineEdit>(&again, "IDC_QUALITY")->text(), QStringLiteral("65"));
    QVERIFY(Control<QCheckBox>(&again, "IDC_RESIZE")->isChecked());
    // Restoring the resize box has to enable the size field too, or the remembered 800 could not
    // be edited.
    QVERIFY(Control<QLineEdit>(&again, "IDC_SIZE")->isEnabled());
    QCOMPARE(Control<QLineEdit>(&again, "IDC_SIZE")->text(), QStringLiteral("800"));
    QCOMPARE(Control<QComboBox>(&again, "IDC_ROTATION")->currentIndex(), int(RotateCCW));
    QVERIFY(Control<QCheckBox>(&again, "IDC_SUBFOLDERS")->isChecked());
    QVERIFY(Control<QWidget>(&again, "optionsPanel")->isVisible());
    QCOMPARE(Control<QComboBox>(&again, "IDC_METADATA")->currentIndex(), int(MetadataPolicy::None));
    QVERIFY(Control<QCheckBox>(&again, "IDC_NO_GPS")->isChecked());
    QVERIFY(Control<QCheckBox>(&again, "IDC_NO_ENLARGE")->isChecked());
    QVERIFY(Control<QCheckBox>(&again, "IDC_SKIP_EXISTING")->isChecked());
    // The restored values have to reach the members as well as the fields, since a run takes them
    // from there.
    QVERIFY(again.UpdateData(true));
    QCOMPARE(again.m_nQuality, 65u);
    QCOMPARE(again.m_metadata, MetadataPolicy::None);

    // An option that is on shows the options, even if they were hidden.
    store.setValue("optionsShown", false);
    // The boxes stored by the first run are still on in the store, and they outweigh the stored
    // wish to hide the panel. Otherwise an option could be in force without being seen.
    AddedDlg shown;
    shown.SetSettingsStore(&store);
    ShowAndActivate(&shown);
    QVERIFY(Control<QWidget>(&shown, "optionsPanel")->isVisible());

    // Values no dialog would store fall back to the defaults.
    store.setValue("quality", 0);
    // 9 is no rotation in the list and -3 no metadata choice. Each value falls back on its own, to
    // no rotation and to index 0.
    store.setValue("rotation", 9);
    store.setValue("metadata", -3);
    AddedDlg odd;
    // This dialog is not shown, so the controls have to be filled by SetSettingsStore() itself.
    odd.SetSettingsStore(&store);
    QCOMPARE(Control<QLineEdit>(&odd, "IDC_QUALITY")->text(), QStringLiteral("80"));
    QCOMPARE(Control<QComboBox>(&odd, "IDC_ROTATION")->currentIndex(), int(RotateNone));
    QCOMPARE(Control<QComboBox>(&odd, "IDC_METADATA")->currentIndex(), 0);
}

void DialogAdditionsTest::rememberedSettingsLiveInTheXdgFolder() {
    // Runs only when the variable is set, and then expects the file below exactly that folder, in
    // a subfolder named after the program.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) QSKIP("run through fresh-config.sh");
    const std::unique_ptr<QSettings> settings = OpenRememberedSettings();
    QCOMPARE(settings->fileName(), config + "/korvane/korvane.conf");
}

// The central promise of the preview: what it shows is, byte for byte, what a run with the same
// settings writes. The picture is given a resize, a new quality and an Exif turn at once, so that
// a step left out on either side would show.
void DialogAdditionsTest::previewShowsTheRunsBytes() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    JpegRecipe lying;
    lying.width = 240, lying.height = 160, lying.seed = 11, lying.quality = 95;
    // The stored picture is 240 x 160, and Orientation 6 says it is to be seen turned, as 160 x
    // 240.
    lying.app1Payloads = {OrientedExif(6, 240, 160)};
    WriteJpeg(source + "/a lying photo.jpg", lying);
    WritePhoto(source + "/b.jpg", 50, 40);

    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    Control<QLineEdit>(&d, "IDC_QUALITY")->setText(QStringLiteral("70"));
    Click(&d, "IDC_RESIZE");
    Control<QLineEdit>(&d, "IDC_SIZE")->setText(QStringLiteral("120"));
    Control<QComboBox>(&d, "IDC_ROTATION")->setCurrentIndex(RotateAuto);
    Click(&d, "IDC_OPTIONS");

    Bytes shownBytes;
    QString picture, sourceFacts, resultFacts;
    bool split = false, sideBySide = false, actual = false;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* preview = qobject_cast<CPreviewDlg*>(modal);
        // Keeps other modal windows from being read as a preview. The locals then keep their first
        // values and the checks after the click fail.
        if (!preview) return;
        // The preview opens before its picture is ready, so the result is read after this wait. A
        // failure here leaves the callback alone and not the whole test.
        QVERIFY(QTest::qWaitFor([&] { return preview->IsComposed(); }, 20000));
        shownBytes = preview->Result().resultBytes;
        picture = preview->PicturePath();
        sourceFacts = Control<QLabel>(preview, "sourceFacts")->text();
        resultFacts = Control<QLabel>(preview, "resultFacts")->text();
        auto* view = Control<CCompareView>(preview, "compareView");
        split = view->GetMode() == CCompareView::Mode::Split;
        // The split line follows the mouse.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() / 2, 20));
        QTest::mouseMove(view, QPoint(view->width() / 4, 30));
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() / 4, 30));
        QVERIFY(std::abs(view->SplitFraction() - 0.25) < 0.02);
        Screenshot(preview, QStringLiteral("preview-split"));
        // Index 0 of the list is the side-by-side mode; the view begins in the split mode, as
        // noted just before.
        Control<QComboBox>(preview, "IDC_COMPARE_MODE")->setCurrentIndex(0);
        sideBySide = view->GetMode() == CCompareView::Mode::SideBySide;
        Click(preview, "IDC_ZOOM_100");
        actual = !view->Fits();
        Screenshot(preview, QStringLiteral("preview-side-by-side-100"));
        Click(preview, "IDC_ZOOM_FIT");
    });
    Click(&d, "IDC_PREVIEW");
    // No wait is needed here: the click returns after the preview has been answered and closed.
    QVERIFY(answer.answered());
    // No picture was chosen, so the preview takes the first of the source folder, and "a lying
    // photo.jpg" sorts before b.jpg.
    QCOMPARE(picture, Q(source + "/a lying photo.jpg"));
    QVERIFY(split && sideBySide && actual);
    // Nothing written by the preview.
    QVERIFY(ListTree(result).empty());
    QCOMPARE(ListTree(source), (std::vector<std::string>{"a lying photo.jpg", "b.jpg"}));

    ModalAnswerer summary;
    Click(&d, "IDC_START");
    QVERIFY(WaitForIdle(d));
    const Bytes written = ReadBytes(result + "/a lying photo.jpg");
    QVERIFY(!shownBytes.empty());
    // Equal bytes rest on both sides coding the picture the same way from the same settings. The
    // check on emptiness before it keeps two empty results from passing.
    QVERIFY(shownBytes == written);
    // Resized to 120 on its longer side, then turned upright: 80 x 120.
    const DecodedJpeg decoded = DecodeJpeg(written);
    QCOMPARE(decoded.width, 80);
    QCOMPARE(decoded.height, 120);
    // The source is described by its stored size, 240 × 160, and the result by its size after the
    // turn, 80 × 120.
    QVERIFY2(sourceFacts.contains(QStringLiteral("240 × 160")), qPrintable(sourceFacts));
    QVERIFY2(sourceFacts.contains(ByteCountText(SizeOf(source + "/a lying photo.jpg"))),
             qPrintable(sourceFacts));
    QVERIFY2(resultFacts.contains(QStringLiteral("80 × 120")), qPrintable(resultFacts));
    QVERIFY2(resultFacts.contains(ByteCountText(written.size())), qPrintable(resultFacts));
}

// A picture above Qt's image allocation limit (128 MB: about 33.5 MP as
// 32-bit pixels) is shown; one beyond the display limit is decoded at the
// largest of libjpeg's scales within it.
void DialogAdditionsTest::previewOfAPictureBeyondQtsLimit() {
    TempDir root;
    const std::string path = root / "large.jpg";
    JpegRecipe recipe;
    // 8000 x 4500 is 36 megapixels, or 144 million bytes at 4 bytes a pixel, so it lies above Qt's
    // limit but within the program's own display limit.
    recipe.width = 8000;
    recipe.height = 4500;
    recipe.quality = 85;
    WriteJpeg(path, recipe);
    BatchSettings settings;
    CPreviewDlg preview(settings, RotateNone, Q(path));
    preview.show();
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 120000));
    auto* view = Control<CCompareView>(&preview, "compareView");
    const QImage& shown = view->SourcePicture();
    QVERIFY(!shown.isNull());
    QVERIFY(!view->ResultPicture().isNull());
    const QSize screen = preview.screen()->availableGeometry().size();
    // The picture held for display must have at least the pixels of the screen, or the fitted view
    // would have to enlarge it.
    QVERIFY2(shown.width() >= screen.width() && shown.height() >= screen.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
    QVERIFY(qint64(shown.width()) * shown.height() <= kMaxDisplayPixels);
    // The pattern's pixels, not a grey field: the corners differ.
    QVERIFY(shown.pixel(0, 0) != shown.pixel(shown.width() - 1, shown.height() - 1));
    // Within the display limit nothing is scaled down, so the full size is kept.
    QCOMPARE(shown.size(), QSize(8000, 4500));
    QCOMPARE(DisplayScale(13334, 7500, kWholePicture), 2);  // 100 MP: shown at 25 MP
    // A quarter gives 2000 x 1125, which still covers 1920 x 1080. The next step, an eighth, would
    // give 1000 x 563 and be too small.
    QCOMPARE(DisplayScale(8000, 4500, QSize(1920, 1080)), 4);
}

// The quality field of the preview composes again with its value: the
// result's size follows it.
void DialogAdditionsTest::previewQualityFieldRecomposes() {
    TempDir root;
    const std::string path = root / "p.jpg";
    WritePhoto(path, 320, 240, 3, 98);
    BatchSettings settings;
    settings.m_nQuality = 90;
    CPreviewDlg preview(settings, RotateNone, Q(path));
    preview.show();
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 20000));
    const size_t at90 = preview.Result().resultBytes.size();
    auto* quality = Control<QSpinBox>(&preview, "IDC_PREVIEW_QUALITY");
    // The field has to begin with the quality handed over, or the first picture would not belong
    // to the number shown.
    QCOMPARE(quality->value(), 90);
    quality->setValue(30);
    // The change has to take back the composed state at once. If it did not, the wait on the next
    // line would return immediately with the result for 90.
    QVERIFY(!preview.IsComposed());
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 20000));
    const size_t at30 = preview.Result().resultBytes.size();
    QVERIFY2(at30 < at90, qPrintable(QStringLiteral("%1 vs %2").arg(at30).arg(at90)));
    BatchSettings thirty;
    thirty.m_nQuality = 30;
    // Composing directly with 30 gives the reference. The other settings are the defaults on both
    // sides, so the field must have changed the quality and nothing else.
    QVERIFY(preview.Result().resultBytes == ComposePreview(thirty, RotateNone, path).resultBytes);
    QVERIFY2(Control<QLabel>(&preview, "resultFacts")->text().contains(ByteCountText(at30)),
             qPrintable(Control<QLabel>(&preview, "resultFacts")->text()));
}

void DialogAdditionsTest::previewAt100OfAPictureBeyondTheDisplayLimit_data() {
    QTest::addColumn<int>("orientation");
    QTest::newRow("upright") << 1;
    QTest::newRow("turned by its Exif Orientation 6") << 6;
}

// At 100 %, a picture beyond the display limit (42 MP, held at half its
// size for the fitted view) shows the part in view at full size: a tile
// decoded alone, whose pixels, and the pixels drawn on either side of the
// split line, are libjpeg's full decode of the source and of the result
// there, turned as the Exif Orientation says.
void DialogAdditionsTest::previewAt100OfAPictureBeyondTheDisplayLimit() {
    QFETCH(int, orientation);
    TempDir root;
    const std::string path = root / "large.jpg";
    JpegRecipe recipe;
    recipe.width = 8400;
    recipe.height = 5000;
    recipe.quality = 85;
    if (orientation != 1) recipe.app1Payloads = {OrientedExif(orientation, 8400, 5000)};
    WriteJpeg(path, recipe);
    // Of the two rows only Orientation 6 exchanges width and height, so the expected upright size
    // and the pixel lookup both depend on this flag.
    const bool turned = orientation == 6;
    const QSize upright = turned ? QSize(5000, 8400) : QSize(8400, 5000);
    BatchSettings settings;
    CPreviewDlg preview(settings, RotateNone, Q(path));
    auto* view = Control<CCompareView>(&preview, "compareView");
    // An even size: the picture's pixels then fall on the view's.
    view->setFixedSize(800, 600);
    preview.show();
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 120000));
    // 42 megapixels exceed the limit, so the fitted view holds half of each side: 4200 x 2500, or
    // 2500 x 4200 when turned.
    QCOMPARE(view->SourcePicture().size(), upright / 2);
    // A tile is made when it is needed. The fitted view does without one, so there is none before
    // the zoom.
    QVERIFY(view->SourceTile().isNull());
    // The spy is made before the click so that a tile that arrives during it is counted. wait()
    // reacts to later signals only, which is why the count is asked first.
    QSignalSpy tiles(&preview, &CPreviewDlg::tilesShown);
    Click(&preview, "IDC_ZOOM_100");
    QVERIFY(tiles.count() > 0 || tiles.wait(120000));

    // The reference: libjpeg's whole decode, upright.
    const DecodedJpeg source = DecodeJpeg(ReadBytes(path));
    const DecodedJpeg result = DecodeJpeg(preview.Result().resultBytes);
    QVERIFY(source.ok && result.ok);
    // Takes a place in the upright picture and returns the pixel of the file that belongs there.
    // For Orientation 6 and a height of 5000, the place (0, 0) takes the file's pixel (0, 4999):
    // the start of the last row. The result is read in the same way, because RotateNone leaves its
    // pixels stored as in the source.
    auto pixelAt = [&](const DecodedJpeg& decoded, int u, int v) {
        // Orientation 6 shows the file's pixel (v, height - 1 - u) at (u, v).
        const int x = turned ? v : u, y = turned ? decoded.height - 1 - u : v;
        const unsigned char* p = decoded.pixels.data() + (size_t(y) * decoded.width + x) * 3;
        return qRgb(p[0], p[1], p[2]);
    };
    // The part in view, around the picture's middle, lies in each tile.
    const QRect middle(upright.width() / 2 - 400, upright.height() / 2 - 300, 800, 600);
    for (const auto& [tile, rect, decoded] :
         {std::tuple(view->SourceTile(), view->SourceTileRect(), &source),
          std::tuple(view->ResultTile(), view->ResultTileRect(), &result)}) {
        // A tile may be larger than the part in view, but must cover it whole, or the view would
        // have to fill the rest from the half-size picture.
        QVERIFY2(rect.contains(middle), qPrintable(QStringLiteral("%1,%2 %3 x %4")
                                                       .arg(rect.x())
                                                       .arg(rect.y())
                                                       .arg(rect.width())
                                                       .arg(rect.height())));
        QCOMPARE(tile.size(), rect.size());
        // The differences are counted and compared once, so a wrong tile gives one failure with a
        // number and not one for each pixel.
        int differ = 0;
        for (int v = 0; v < tile.height(); ++v)
            for (int u = 0; u < tile.width(); ++u)
                differ += tile.pixel(u, v) != pixelAt(*decoded, rect.x() + u, rect.y() + v);
        QCOMPARE(differ, 0);
    }
    // What the view draws: the source left of the split line, the result on
    // its right, one picture pixel to one view pixel.
    const QImage drawn = view->grab().toImage();
    // Also makes sure that one view pixel is one pixel of the grab; with a display scale of 2 the
    // grab would be 1600 x 1200 and the comparison below meaningless.
    QCOMPARE(drawn.size(), QSize(800, 600));
    int differ = 0;
    for (int y = 100; y < 500; ++y)
        for (int x = 50; x < 750; ++x) {
            if (x > 380 && x < 420) continue;  // the line and its captions
            // The split line stands at the middle, 400. View pixel (0, 0) is the upper left corner
            // of the part in view, so the view's coordinates are simply added to it.
            const DecodedJpeg& decoded = x < 400 ? source : result;
            differ += drawn.pixel(x, y) != pixelAt(decoded, middle.x() + x, middle.y() + y);
        }
    QCOMPARE(differ, 0);
}

// While the preview composes and decodes a 449-scan file, the window
// answers: a change of the comparison mode sent to it before the pictures
// are there takes effect at once, and the picture then comes.
void DialogAdditionsTest::previewAnswersDuringAManyScanDecode() {
    TempDir root;
    const std::string path = root / "many scans.jpg";
    JpegRecipe recipe;
    recipe.width = 2400;
    recipe.height = 1600;
    recipe.quality = 80;
    recipe.scans = ScriptOf449Scans();
    WriteJpeg(path, recipe);
    // Checks the test's own file first: with fewer scans the decode could be too quick to prove
    // anything.
    QCOMPARE(ParseJpegStructure(ReadBytes(path)).scans, 449);
    BatchSettings settings;
    CPreviewDlg preview(settings, RotateNone, Q(path));
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    auto* view = Control<CCompareView>(&preview, "compareView");
    auto* mode = Control<QComboBox>(&preview, "IDC_COMPARE_MODE");
    bool answeredBeforeThePicture = false;
    // The timer fires as soon as the event loop turns, which is in the wait below. Both conditions
    // are read inside it, at the moment of the key press: the mode must have changed while the
    // picture was still missing. Had the window been blocked until then, the flag would stay
    // false.
    QTimer::singleShot(0, &preview, [&] {
        mode->setFocus();
        QTest::keyClick(mode, Qt::Key_Up);  // Split to Side by side
        answeredBeforeThePicture =
            !preview.IsComposed() && view->GetMode() == CCompareView::Mode::SideBySide;
    });
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 120000));
    QVERIFY(answeredBeforeThePicture);
    QVERIFY(!view->SourcePicture().isNull());
    // 2400 x 1600 is within the display limit, so the picture has to arrive at its full size.
    QCOMPARE(view->SourcePicture().size(), QSize(2400, 1600));
}

// The picture of the documentation: a photograph of 50 megapixels or more
// (KORVANE_LARGE_PHOTO, made from a wallpaper) in the preview.
void DialogAdditionsTest::previewOfALargePhotographScreenshot() {
    const QString photo = qEnvironmentVariable("KORVANE_LARGE_PHOTO");
    // Needs a picture from outside the tests, so it is skipped unless one is named.
    if (photo.isEmpty()) QSKIP("set KORVANE_LARGE_PHOTO to a large photograph");
    BatchSettings settings;
    settings.m_nQuality = 75;
    CPreviewDlg preview(settings, RotateNone, photo);
    // A fixed window size, so that the saved picture has the same dimensions each time.
    preview.resize(1000, 640);
    preview.show();
    QVERIFY(QTest::qWaitFor([&] { return preview.IsComposed(); }, 120000));
    QVERIFY(preview.Result().ok);
    QVERIFY(!Control<CCompareView>(&preview, "compareView")->SourcePicture().isNull());
    Screenshot(&preview, QStringLiteral("preview-large-photo"));
}

// Sends the drag and drop events straight to the dialog, without a real drag. The dropped file is
// the second of its folder, so a preview that merely opened the first picture would be noticed.
void DialogAdditionsTest::droppedFileOpensItsPreview() {
    TempDir root;
    const std::string source = root / "source";
    MakeDir(source);
    WritePhoto(source + "/a.jpg", 40, 30);
    WritePhoto(source + "/dropped.jpg", 30, 40, 5);
    AddedDlg d;
    ShowAndActivate(&d);
    // The result folder is named but not created: opening a preview must not depend on it.
    SetFolders(&d, source, root / "result");
    QString picture;
    ModalAnswerer answer([&](QWidget* modal) {
        if (auto* preview = qobject_cast<CPreviewDlg*>(modal)) {
            QVERIFY(QTest::qWaitFor([&] { return preview->IsComposed(); }, 20000));
            picture = preview->PicturePath();
        }
    });
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(source + "/dropped.jpg"))});
    // On the settings frame, beside the folder fields.
    const QPoint at =
        Control<QWidget>(&d, "settingsGroup")->geometry().bottomLeft() + QPoint(3, -3);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &drop);
    // The preview may open after the drop event has returned, so the answer is waited for here.
    QVERIFY(QTest::qWaitFor([&] { return answer.answered(); }, 20000));
    QCOMPARE(picture, Q(source + "/dropped.jpg"));
    // A file of another kind is not taken.
    WriteText(source + "/notes.txt", "x");
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(Q(source + "/notes.txt"))});
    QDragEnterEvent refused(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    // Cleared by hand so that the event counts as accepted only if the dialog accepts it.
    refused.setAccepted(false);
    QApplication::sendEvent(&d, &refused);
    QVERIFY(!refused.isAccepted());
}

// Each choice of the quality, run from the dialog, gives the bytes of the
// command line with the same options; a value that cannot be taken stops
// the run before any file, with a message.
void DialogAdditionsTest::qualityChoiceGivesTheCommandLinesBytes() {
    TempDir root;
    const std::string source = root / "source";
    MakeDir(source);
    WritePhoto(source + "/a.jpg", 300, 200, 3, 97);
    WritePhoto(source + "/b.jpg", 160, 240, 4, 97);
    struct Case {
        int goal;
        const char* value;
        const char* range;
        std::vector<std::string> options;
    };
    // The goal is the index in the list: 1 a largest size, 2 an SSIM target with a range, 0 the
    // plain quality. For 1 the command line gets no range, so its own default has to lead to the
    // same bytes as the 40-95 typed into the dialog.
    const Case cases[] = {
        {1, "20k", "40-95", {"--max-size", "20k"}},
        {2, "0.97", "50-90", {"--target-quality", "ssim:0.97", "--quality-range", "50-90"}},
        {0, "", "", {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string result = root / ("dialog" + std::to_string(index));
        // The number is raised after this second use, so the two folders of a round share it:
        // dialog0 and command0. The second is not created here; the command line program makes it.
        const std::string expected = root / ("command" + std::to_string(index++));
        MakeDir(result);
        AddedDlg d;
        ShowAndActivate(&d);
        SetFolders(&d, source, result);
        Click(&d, "IDC_OPTIONS");
        Control<QComboBox>(&d, "IDC_QUALITY_GOAL")->setCurrentIndex(c.goal);
        // The target field has no meaning with the plain quality, so it can be edited only for the
        // other two goals.
        QCOMPARE(Control<QLineEdit>(&d, "IDC_QUALITY_TARGET")->isEnabled(), c.goal != 0);
        if (c.goal != 0) {
            Control<QLineEdit>(&d, "IDC_QUALITY_TARGET")->setText(QString::fromLatin1(c.value));
            Control<QLineEdit>(&d, "IDC_QUALITY_RANGE")->setText(QString::fromLatin1(c.range));
        }
        QString figures;
        ModalAnswerer answer([&](QWidget* box) {
            if (auto* label = Control<QLabel>(box, "summaryFigures")) figures = label->text();
        });
        Click(&d, "IDC_START");
        QVERIFY(WaitForIdle(d));
        // The summary gives the range of the qualities chosen.
        QCOMPARE(figures.contains(TrQ("고른 품질: %1-%2").section(QLatin1Char('%'), 0, 0)),
                 c.goal != 0);
        std::vector<std::string> args = {KorvaneBatchPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {source, expected});
        const ProgramResult run = RunProgram(args);
        QVERIFY2(run.status == 0, run.err.c_str());
        // Both pictures are compared because the quality is sought for each one separately and may
        // differ between them.
        for (const char* file : {"/a.jpg", "/b.jpg"})
            QVERIFY2(ReadBytes(result + file) == ReadBytes(expected + file), file);
    }
    // A size that is no number, an SSIM above 1, and an empty target. Each needs the message of
    // its own goal.
    for (const auto& [goal, value] :
         {std::pair{1, "lots"}, std::pair{2, "1.5"}, std::pair{2, ""}}) {
        const std::string result = root / ("refused" + std::to_string(index++));
        MakeDir(result);
        AddedDlg d;
        ShowAndActivate(&d);
        SetFolders(&d, source, result);
        Click(&d, "IDC_OPTIONS");
        Control<QComboBox>(&d, "IDC_QUALITY_GOAL")->setCurrentIndex(goal);
        Control<QLineEdit>(&d, "IDC_QUALITY_TARGET")->setText(QString::fromLatin1(value));
        ModalAnswerer answer;
        Click(&d, "IDC_START");
        QVERIFY(QTest::qWaitFor([&] { return answer.answered(); }, 20000));
        QVERIFY2(
            answer.text() == (goal == 1 ? TrQ("최대 크기는 바이트 수라야 합니다 (예: 500k, 2M).")
                                        : TrQ("화질 목표는 0보다 크고 1 이하인 SSIM이라야 합니다 "
                                              "(예: 0.95).")),
            qPrintable(answer.text()));
        // After the message the dialog must be ready again, and the result folder still empty.
        QVERIFY(WaitForIdle(d));
        QVERIFY(ListTree(result).empty());
    }
}

void DialogAdditionsTest::previewShowsTheChosenQualityAndMetric() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    WritePhoto(source + "/a.jpg", 240, 160, 5, 97);
    AddedDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    Click(&d, "IDC_OPTIONS");
    Control<QComboBox>(&d, "IDC_QUALITY_GOAL")->setCurrentIndex(2);
    // Just the target is typed and the range field is left as it is, so the limits checked at the
    // end, 40 and 95, are those the dialog starts with.
    Control<QLineEdit>(&d, "IDC_QUALITY_TARGET")->setText(QStringLiteral("0.95"));
    Screenshot(&d, QStringLiteral("dialog-quality-target"));
    QString resultFacts;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* preview = qobject_cast<CPreviewDlg*>(modal);
        if (!preview) return;
        QVERIFY(QTest::qWaitFor([&] { return preview->IsComposed(); }, 20000));
        resultFacts = Control<QLabel>(preview, "resultFacts")->text();
        Screenshot(preview, QStringLiteral("preview-quality-target"));
    });
    Click(&d, "IDC_PREVIEW");
    QVERIFY(QTest::qWaitFor([&] { return answer.answered(); }, 20000));
    // The capturing group is put in as the argument of the translated text, which turns the
    // sentence of the current language into a pattern. Group 1 is then the quality and group 2 the
    // SSIM, with exactly four decimals.
    const QRegularExpression chosen(TrQ(" - 고른 품질 %1").arg(QStringLiteral("(\\d+)")) +
                                    QStringLiteral(", SSIM (0\\.\\d{4})"));
    const QRegularExpressionMatch match = chosen.match(resultFacts);
    QVERIFY2(match.hasMatch(), qPrintable(resultFacts));
    QVERIFY(match.captured(1).toInt() >= 40 && match.captured(1).toInt() <= 95);
    // The preview has to show a result that reaches the target, not one that merely comes close to
    // it.
    QVERIFY(match.captured(2).toDouble() >= 0.95);
}

// The application object has to exist before the first widget and to outlive the tests, so it is
// declared first. The arguments are passed on to qExec(), which lets a single test be run by its
// name; the test that starts this program again as another user depends on that.
int main(int argc, char* argv[]) {
    CKorvaneApp app(argc, argv);
    DialogAdditionsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "DialogAdditionsTest.moc"
