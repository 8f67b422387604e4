// The main dialog as a user sees it: its controls, their states, the checks
// of the settings, and real runs of the batch started from the button.
#include "app/KorvaneApp.h"
#include "imaging/JpegCodec.h"
#include "tests/support/ExifBuilder.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AboutDlg.h"
#include "ui/DialogUnits.h"
#include "ui/KorvaneDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

using namespace korvane;

namespace {

// The dialog with its host operations in reach, and the worker start
// replaceable.
class TestDlg : public CKorvaneDlg {
public:
    using CKorvaneDlg::SetControlsIdle;
    using CKorvaneDlg::SetProgressPos;
    using CKorvaneDlg::SetProgressRange;

    // Left empty, the real worker starts. Tests put in a counter to prove whether a start was
    // asked for, or a function that throws to play a failed thread creation.
    std::function<void()> startWorker;

protected:
    // A replacement that merely counts does no work and reports no end, so the dialog stays in its
    // running state until the test itself puts it back.
    void StartWorker() override {
        if (startWorker)
            startWorker();
        else
            CKorvaneDlg::StartWorker();
    }
};

// Looks through all descendants of the dialog by object name and by type together, so a control of
// another class than T gives null just as a missing one does. With T = QWidget the name alone
// decides.
template <typename T>
T* Control(QWidget* dialog, const char* name) {
    return dialog->findChild<T*>(QString::fromLatin1(name));
}

QLineEdit* Edit(QWidget* d, const char* name) {
    return Control<QLineEdit>(d, name);
}
QPushButton* Button(QWidget* d, const char* name) {
    return Control<QPushButton>(d, name);
}
QCheckBox* Check(QWidget* d, const char* name) {
    return Control<QCheckBox>(d, name);
}

// What the enabled and visible flags of the controls say, in one line, so
// that a mismatch shows every control at once.
QString ControlStates(QWidget* d) {
    // isEnabled gives the effective state: a control inside a disabled parent counts as off too.
    auto flag = [](const QWidget* w) {
        return w->isEnabled() ? QStringLiteral("on") : QStringLiteral("off");
    };
    // The multi-argument form of QString::arg takes up to nine strings here, so the thirteen
    // places are filled in two steps: the first call fills %1 to %9, the second the remaining %10
    // to %13. The progress bar is judged by isVisible, which is true only while the dialog itself
    // is shown, so a test must show the dialog before it expects "progress=shown".
    return QStringLiteral(
               "source=%1 result=%2 size=%3 quality=%4 resize=%5 subfolders=%6 "
               "browseSource=%7 browseResult=%8 close=%9 rotation=%10 start=%11 "
               "progress=%12 caption=%13")
        .arg(flag(Edit(d, "IDC_SOURCE_FOLDER")), flag(Edit(d, "IDC_RESULT_FOLDER")),
             flag(Edit(d, "IDC_SIZE")), flag(Edit(d, "IDC_QUALITY")), flag(Check(d, "IDC_RESIZE")),
             flag(Check(d, "IDC_SUBFOLDERS")), flag(Button(d, "IDC_BROWSE_SOURCE")),
             flag(Button(d, "IDC_BROWSE_RESULT")), flag(Button(d, "IDCANCEL")))
        .arg(flag(Control<QComboBox>(d, "IDC_ROTATION")), flag(Button(d, "IDC_START")),
             Control<QProgressBar>(d, "IDC_PROGRESS")->isVisible() ? QStringLiteral("shown")
                                                                   : QStringLiteral("hidden"),
             Button(d, "IDC_START")->text());
}

// Compared as a whole with ControlStates, so the names, their order and the spaces must match that
// format exactly. Just the size field varies when idle, because it follows the resize box.
QString IdleStates(bool sizeEnabled) {
    return QStringLiteral(
               "source=on result=on size=%1 quality=on resize=on subfolders=on "
               "browseSource=on browseResult=on close=on rotation=on start=on "
               "progress=hidden caption=작업시작!")
        .arg(sizeEnabled ? "on" : "off");
}

// The start button stays on during a run because the same button then stops it; its caption tells
// which of the two a press does. The size field is off here whether or not the resize box is
// ticked.
const QString kRunningStates = QStringLiteral(
    "source=off result=off size=off quality=off resize=off subfolders=off "
    "browseSource=off browseResult=off close=off rotation=off start=on "
    "progress=shown caption=작업중지!");

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Focus and key tests need an active window, since QApplication::focusWidget is null while no
// window of the program is active. A failing QVERIFY leaves just this helper: the failure is
// recorded, but the calling test goes on.
void ShowAndActivate(QWidget* dialog) {
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
}

// A source folder with count small JPEG files and an empty result folder.
struct BatchFolders {
    // Each picture gets its own width and seed, so that a result can be matched to its source.
    // With the default size, picture0 is 48x48, picture1 is 49x48 and picture2 is 50x48. A count
    // of 0 leaves both folders empty.
    explicit BatchFolders(int count, int size = 48) {
        source = root / "source";
        result = root / "result";
        MakeDir(source);
        MakeDir(result);
        for (int i = 0; i < count; ++i) {
            JpegRecipe recipe;
            recipe.width = size + i;
            recipe.height = size;
            recipe.seed = static_cast<unsigned>(i + 1);
            WriteJpeg(source + "/picture" + std::to_string(i) + ".jpg", recipe);
        }
    }
    TempDir root;
    std::string source, result;
};

// Fills the edit fields, not the dialog's members; those take the texts when the start button
// makes the dialog read its controls.
void SetFolders(QWidget* d, const std::string& source, const std::string& result) {
    Edit(d, "IDC_SOURCE_FOLDER")->setText(Q(source));
    Edit(d, "IDC_RESULT_FOLDER")->setText(Q(result));
}

// Two empty folders that the tests which need a run but no file share: a
// Start with an empty folder field starts nothing.
void FillFolderFields(QWidget* d) {
    // Built at the first call and kept until the program ends, so the paths hold for later dialogs
    // as well. The tests that call this replace the worker, so no run reads the folders.
    static const BatchFolders folders(0);
    SetFolders(d, folders.source, folders.result);
}

// What the run must make of a file turned clockwise at the default quality:
// the program's codec decodes it, the turn is done here by index, and the
// codec encodes it again.
Bytes TurnedClockwiseOracle(const std::string& path) {
    const CJpegCodec codec;
    const Raster source = codec.DecodeFile(path);
    // An empty result stands for a failure, here and at the encoding below. Callers must check for
    // it before they compare, or two empty byte arrays would count as a match.
    if (source.pixels.empty()) return {};
    const int c = source.components;
    Raster turned;
    turned.pixels = PixelBlock::Allocate(source.pixels.size());
    // A quarter turn swaps the sides: a 40x24 source becomes 24x40. The number of pixels stays the
    // same, which is why the block above has the size of the source.
    turned.width = source.height;
    turned.height = source.width;
    turned.components = c;
    turned.colorSpace = source.colorSpace;
    // Rows follow each other without padding on both sides, c bytes for each pixel. For a 40x24
    // source, result pixel (0, 0) comes from source (0, 23), the lower left corner, and result
    // (23, 0) from source (0, 0): the upper left corner moves to the upper right, which is a
    // clockwise turn. The cast comes before the multiplication so that the index is worked out in
    // size_t.
    const unsigned char* from = source.pixels.data();
    unsigned char* to = turned.pixels.data();
    // Result pixel (x, y) is source pixel (y, H - 1 - x).
    for (int y = 0; y < source.width; ++y)
        for (int x = 0; x < source.height; ++x)
            for (int k = 0; k < c; ++k)
                to[(static_cast<size_t>(y) * source.height + x) * c + k] =
                    from[(static_cast<size_t>(source.height - 1 - x) * source.width + y) * c + k];
    // The codec encodes to a file, so the bytes take the way through a temporary folder. The 80
    // must equal the dialog's default quality, because the tests that compare with this result
    // leave the quality field alone.
    TempDir dir;
    if (!codec.EncodeFile(dir / "turned.jpg", turned, 80)) return {};
    return ReadBytes(dir / "turned.jpg");
}

// Both conditions are needed: the job state can already be Idle while the controls are still
// locked. The wait keeps handling events, which lets progress steps and the summary through, and
// gives up with false after 20 seconds. Call it after the start press, since a dialog that has not
// started yet passes at once.
bool WaitForIdle(TestDlg& d) {
    return QTest::qWaitFor(
        [&] { return d.m_jobState.load() == Idle && Button(&d, "IDCANCEL")->isEnabled(); }, 20000);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared here. A slot whose name ends in
// _data is not a test of its own: it supplies the rows for the slot of the same name without the
// ending, which then runs once for each row.
class KorvaneDlgTest : public QObject {
    Q_OBJECT

private slots:
    void freshStartShowsTheDefaults();
    void controlsFollowTheTemplate();
    void everyTextFitsItsControl();
    void resizeBoxEnablesTheSizeField();
    void rejectedSettings_data();
    void rejectedSettings();
    void acceptedNumbers_data();
    void acceptedNumbers();
    void sizeZeroPasses();
    void batchRunFromTheDialog();
    void rotationAndSubfoldersReachTheEngine();
    void autoRotationReachesTheEngine();
    void stopDuringARun();
    void enterStartsARun();
    void emptyFolderFieldsAreNamed();
    void sizeFieldAfterARunFollowsTheResizeBox();
    void threadCreationFailure();
    void secondPressBeforeTheWorkerNeverStartsAnother();
    void escapeNeverCloses();
    void closeRefusedDuringARun();
    void aboutBoxFromF1();
    void aboutBoxFromTheContextMenu();
    void aboutBoxDuringARun();
    void aboutBoxCloses();
    void programEndsWhenTheDialogCloses();
    void writeScreenshots();
    void failedFilesWithTheirReasonsInTheDetails();
    void inPlaceRunAsksFirst_data();
    void inPlaceRunAsksFirst();
};

void KorvaneDlgTest::freshStartShowsTheDefaults() {
    TestDlg d;
    ShowAndActivate(&d);
    QCOMPARE(d.windowTitle(), QStringLiteral("Korvane v2.8"));
    QCOMPARE(Edit(&d, "IDC_SOURCE_FOLDER")->text(), QString());
    QCOMPARE(Edit(&d, "IDC_RESULT_FOLDER")->text(), QString());
    QCOMPARE(Edit(&d, "IDC_QUALITY")->text(), QStringLiteral("80"));
    QCOMPARE(Edit(&d, "IDC_SIZE")->text(), QStringLiteral("1024"));
    QVERIFY(!Check(&d, "IDC_RESIZE")->isChecked());
    QVERIFY(!Check(&d, "IDC_SUBFOLDERS")->isChecked());
    auto* rotation = Control<QComboBox>(&d, "IDC_ROTATION");
    // In the order of the Rotation values; the fifth is RotateAuto.
    QCOMPARE(rotation->count(), 5);
    const QStringList items = {"0deg", "CW", "180deg", "CCW", QString::fromUtf8("자동(Exif)")};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(rotation->itemText(i), items[i]);
    // The position in the list must equal the enum value: a list in another order would show the
    // right texts and still ask for the wrong rotation.
    QCOMPARE(rotation->findText(QString::fromUtf8("자동(Exif)")), int(RotateAuto));
    QCOMPARE(rotation->currentText(), QStringLiteral("0deg"));
    QCOMPARE(ControlStates(&d), IdleStates(false));
    // Holds just because ShowAndActivate made the dialog active; an inactive window has no
    // application-wide focus widget.
    QCOMPARE(QApplication::focusWidget(), Edit(&d, "IDC_SOURCE_FOLDER"));
    QCOMPARE(d.m_jobState.load(), int(Idle));
    QList<QSize> iconSizes;
    for (int size : {16, 32, 48, 64, 128, 256})
        iconSizes << QSize(size, size);
    // Lists compare element by element, so the icon must offer exactly these six sizes in rising
    // order; an additional or a missing size fails.
    QCOMPARE(d.windowIcon().availableSizes(), iconSizes);
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keeps the user from resizing the dialog, so the
    // fixed positions of the controls stay valid.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    // The hidden OK button of the template never shows nor acts.
    QVERIFY(!Button(&d, "IDOK")->isVisible());
    QVERIFY(!Button(&d, "IDOK")->isEnabled());
    // The members hold the defaults too.
    QCOMPARE(d.m_nQuality, 80u);
    QCOMPARE(d.m_nSizeLimit, 1024u);
    QVERIFY(!d.m_bResize && !d.m_bSubfolders);
}

void KorvaneDlgTest::controlsFollowTheTemplate() {
    TestDlg d;
    const CDialogUnits units(d.font());
    // Checked first because the dialog units are derived from this font. With another point size
    // the pixel positions below would all shift together, and the units would hide it.
    QCOMPARE(QFontInfo(d.font()).pointSize(), 9);
    QCOMPARE(d.size(), QSize(units.ToPixelsX(342), units.ToPixelsY(87)));

    struct Placement {
        const char* name;
        int id, x, y, w, h;
    };
    // The columns are object name, control number, then x, y, width and height in dialog units.
    // Static texts and the frame share -1 as they have no number of their own.
    const Placement placements[] = {
        {"IDC_SOURCE_FOLDER", 1000, 44, 7, 258, 12},
        {"IDC_BROWSE_SOURCE", 1001, 307, 7, 28, 12},
        {"IDC_RESULT_FOLDER", 1002, 44, 25, 258, 12},
        {"IDC_BROWSE_RESULT", 1003, 307, 25, 28, 12},
        {"IDC_QUALITY", 1004, 70, 57, 19, 12},
        {"IDC_RESIZE", 1007, 96, 58, 48, 10},
        // Narrower than the original template (32), leaving the rotation
        // list room for its fifth entry.
        {"IDC_SIZE", 1006, 147, 57, 24, 12},
        {"IDC_SUBFOLDERS", 1009, 227, 58, 39, 10},
        {"IDC_START", 1005, 272, 46, 36, 32},
        {"IDCANCEL", 2, 311, 46, 24, 32},
        {"qualityLabel", -1, 12, 55, 58, 17},
        {"IDOK", 1, 179, 7, 20, 14},
        {"sourceLabel", -1, 7, 7, 31, 8},
        {"resultLabel", -1, 7, 25, 31, 8},
        {"settingsGroup", -1, 7, 42, 261, 36},
        {"IDC_PROGRESS", 1008, 7, 80, 328, 6},
    };
    for (const Placement& p : placements) {
        QWidget* widget = Control<QWidget>(&d, p.name);
        QVERIFY2(widget, p.name);
        // toInt gives 0 for a property that was not set, and 0 appears nowhere in the table, so a
        // control without its number fails here.
        QCOMPARE(widget->property("controlId").toInt(), p.id);
        QCOMPARE(widget->geometry(), units.ToPixels(p.x, p.y, p.w, p.h));
    }
    QCOMPARE(Control<QWidget>(&d, "IDC_ROTATION")->property("controlId").toInt(), 1010);
    // The rotation list may be wider than the template says (see
    // everyTextFitsItsControl), never narrower.
    const QRect rotation = Control<QWidget>(&d, "IDC_ROTATION")->geometry();
    // The template entry covers 175 to 221 in x. The size field ends at 147 + 24 = 171 and the
    // subfolder box begins at 227, so the list can grow by about six units before the overlap
    // check at the end of this test refuses it.
    const QRect rotationTemplate = units.ToPixels(175, 57, 46, 12);
    QCOMPARE(rotation.topLeft(), rotationTemplate.topLeft());
    QCOMPARE(rotation.height(), rotationTemplate.height());
    QVERIFY(rotation.width() >= rotationTemplate.width());

    // Tab order: the tab stops in template order.
    const QStringList tabStops = {"IDC_SOURCE_FOLDER", "IDC_BROWSE_SOURCE", "IDC_RESULT_FOLDER",
                                  "IDC_BROWSE_RESULT", "IDC_QUALITY",       "IDC_RESIZE",
                                  "IDC_SIZE",          "IDC_ROTATION",      "IDC_SUBFOLDERS",
                                  "IDC_START",         "IDCANCEL"};
    QStringList chain;
    // Qt links the widgets of a window into a ring, so the walk starts at the source field and
    // ends when it comes back there. Labels and the frame drop out for lack of a tab focus policy,
    // inner parts of compound controls because their parent is not the dialog, and IDOK by name
    // because it is hidden.
    QWidget* first = Edit(&d, "IDC_SOURCE_FOLDER");
    QWidget* w = first;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && w->parentWidget() == &d &&
            w->objectName() != QStringLiteral("IDOK"))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != first);
    QCOMPARE(chain, tabStops);

    // The group box frames the save settings and lies below them, so it
    // never takes their clicks.
    const QRect group = Control<QWidget>(&d, "settingsGroup")->geometry();
    // childAt gives the topmost child at a point, so a frame stacked above a control would be
    // returned instead of it, and this is how the stacking order shows. Being inside the frame is
    // checked separately from the geometry.
    for (const char* inside : {"qualityLabel", "IDC_QUALITY", "IDC_RESIZE", "IDC_SIZE",
                               "IDC_ROTATION", "IDC_SUBFOLDERS"}) {
        QWidget* widget = Control<QWidget>(&d, inside);
        QVERIFY2(group.contains(widget->geometry()), inside);
        QCOMPARE(d.childAt(widget->geometry().center()), widget);
    }
    // In dialog units the frame spans 7 to 268 in x and 42 to 78 in y. The start button begins at
    // x 272 and the progress bar at y 80, so the gaps are small and rounding to pixels must not
    // close them.
    for (const char* outside : {"IDC_START", "IDCANCEL", "IDC_PROGRESS"})
        QVERIFY2(!group.intersects(Control<QWidget>(&d, outside)->geometry()), outside);

    // No two visible controls overlap, apart from the frame around its group.
    QList<QWidget*> controls;
    // IDOK has to be left out because it lies on the source field: it sits at (179, 7), within the
    // field's 44 to 302. The progress bar is compared even while it is hidden, since it appears in
    // the same place during a run.
    for (QWidget* child : d.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName() != QStringLiteral("settingsGroup") &&
            child->objectName() != QStringLiteral("IDOK"))
            controls << child;
    // Starting j behind i takes each pair once and keeps a control from being compared with
    // itself.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                     qPrintable(controls[i]->objectName() + " / " + controls[j]->objectName()));
}

void KorvaneDlgTest::everyTextFitsItsControl() {
    TestDlg d;
    ShowAndActivate(&d);
    const QFontMetrics metrics(d.font());
    // The huge rectangle keeps the text from being limited by the space given, so the result is
    // what the label really needs. Line breaks in a text count towards its height.
    for (QLabel* label : d.findChildren<QLabel*>()) {
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignLeft, label->text());
        QVERIFY2(needed.width() <= label->contentsRect().width(), qPrintable(label->text()));
        QVERIFY2(needed.height() <= label->contentsRect().height(), qPrintable(label->text()));
    }
    for (QCheckBox* box : d.findChildren<QCheckBox*>()) {
        // The width of the whole box would be too generous, as the tick mark takes part of it. The
        // style is asked for the rectangle that it leaves for the text.
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents =
            box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        QVERIFY2(metrics.horizontalAdvance(box->text()) <= contents.width(),
                 qPrintable(box->text()));
    }
    // The button must also hold the caption it carries during a run, so that text is set before
    // the loop measures the buttons.
    Button(&d, "IDC_START")->setText(QString::fromUtf8("작업중지!"));
    for (QPushButton* button : d.findChildren<QPushButton*>()) {
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        QVERIFY2(metrics.horizontalAdvance(button->text()) + margin <= button->width(),
                 qPrintable(button->text()));
        QVERIFY2(metrics.height() <= button->height(), qPrintable(button->text()));
    }
    // Each entry can become the current one, so each is measured against the edit field, which is
    // the part of the list box left beside its arrow.
    auto* rotation = Control<QComboBox>(&d, "IDC_ROTATION");
    for (int i = 0; i < rotation->count(); ++i) {
        QStyleOptionComboBox option;
        option.initFrom(rotation);
        const QRect field = rotation->style()->subControlRect(
            QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, rotation);
        QVERIFY2(metrics.horizontalAdvance(rotation->itemText(i)) + 2 <= field.width(),
                 qPrintable(rotation->itemText(i)));
    }
    for (QLineEdit* edit : d.findChildren<QLineEdit*>())
        QVERIFY2(metrics.height() + 4 <= edit->height(), qPrintable(edit->objectName()));
}

void KorvaneDlgTest::resizeBoxEnablesTheSizeField() {
    TestDlg d;
    ShowAndActivate(&d);
    auto* resize = Check(&d, "IDC_RESIZE");
    // The box starts unticked, so the first click ticks it. The member follows at the click
    // itself, without a press of the start button, unlike the subfolder box, whose member stays as
    // it was when the settings are rejected.
    QTest::mouseClick(resize, Qt::LeftButton);
    QVERIFY(resize->isChecked());
    QVERIFY(Edit(&d, "IDC_SIZE")->isEnabled());
    QVERIFY(d.m_bResize);
    QTest::mouseClick(resize, Qt::LeftButton);
    QVERIFY(!Edit(&d, "IDC_SIZE")->isEnabled());
    QVERIFY(!d.m_bResize);
    // The keyboard toggles it the same way.
    resize->setFocus();
    QTest::keyClick(resize, Qt::Key_Space);
    QVERIFY(Edit(&d, "IDC_SIZE")->isEnabled());
}

// The rows fix the order in which the dialog reads its fields: source folder, quality, result
// folder, size, subfolders. In a quality row the source is already taken and the result folder is
// still empty; in a size row quality 50 and "/result" are taken too, while size and subfolders
// keep their defaults. Changing that order changes the stored columns.
void KorvaneDlgTest::rejectedSettings_data() {
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("failingField");
    // What the members hold afterwards.
    QTest::addColumn<unsigned>("storedQuality");
    QTest::addColumn<QString>("storedResult");

    const QString number = QString::fromUtf8("0 이상의 정수를 입력하십시오.");
    const QString range = QString::fromUtf8("1과 100 사이의 정수를 입력하십시오.");
    // Before the failing field the members take the new texts, after it they
    // keep the old ones; a quality out of range is stored all the same.
    QTest::newRow("quality 0") << "0"
                               << "1024" << range << "IDC_QUALITY" << 0u << "";
    QTest::newRow("quality 101") << "101"
                                 << "1024" << range << "IDC_QUALITY" << 101u << "";
    QTest::newRow("quality empty") << ""
                                   << "1024" << number << "IDC_QUALITY" << 80u << "";
    QTest::newRow("quality letters") << "abc"
                                     << "1024" << number << "IDC_QUALITY" << 80u << "";
    QTest::newRow("quality negative") << "-5"
                                      << "1024" << number << "IDC_QUALITY" << 80u << "";
    QTest::newRow("quality trailing") << "12a"
                                      << "1024" << number << "IDC_QUALITY" << 80u << "";
    // 4294967296 is 2^32, one more than a 32-bit unsigned number holds. It must be refused as no
    // valid number, rather than wrap around to 0 and be reported as out of range.
    QTest::newRow("quality beyond 32 bits") << "4294967296"
                                            << "1024" << number << "IDC_QUALITY" << 80u << "";
    QTest::newRow("size letters") << "50"
                                  << "big" << number << "IDC_SIZE" << 50u << "/result";
    QTest::newRow("size empty") << "50"
                                << "" << number << "IDC_SIZE" << 50u << "/result";
}

void KorvaneDlgTest::rejectedSettings() {
    QFETCH(QString, quality);
    QFETCH(QString, size);
    QFETCH(QString, message);
    QFETCH(QString, failingField);
    QFETCH(unsigned, storedQuality);
    QFETCH(QString, storedResult);

    TestDlg d;
    ShowAndActivate(&d);
    int workers = 0;
    // Counting instead of starting shows afterwards that a rejected setting does not get as far as
    // the worker.
    d.startWorker = [&] { ++workers; };
    // Ticking the box enables the size field. A disabled field could not take the focus that the
    // size rows expect, and this is also why the states are compared with IdleStates(true).
    QTest::mouseClick(Check(&d, "IDC_RESIZE"), Qt::LeftButton);
    Edit(&d, "IDC_SOURCE_FOLDER")->setText(QStringLiteral("/source"));
    Edit(&d, "IDC_RESULT_FOLDER")->setText(QStringLiteral("/result"));
    Edit(&d, "IDC_QUALITY")->setText(quality);
    Edit(&d, "IDC_SIZE")->setText(size);
    Check(&d, "IDC_SUBFOLDERS")->setChecked(true);

    // Must exist before the press: the message box is modal, so the click does not return until
    // something has answered it. For the same reason the answer can be checked right after the
    // click without waiting.
    ModalAnswerer answer;
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(answer.answered());
    QCOMPARE(answer.text(), message);
    QCOMPARE(answer.title(), QStringLiteral("korvane"));
    QCOMPARE(answer.className(), QStringLiteral("QMessageBox"));

    // The dialog's focus (the one it has again once it is active).
    QLineEdit* field = Edit(&d, qPrintable(failingField));
    QCOMPARE(d.focusWidget(), field);
    // The whole text is selected, so that the user's next key replaces the refused value. For the
    // rows with an empty field both sides are empty.
    QCOMPARE(field->selectedText(), field->text());
    QCOMPARE(workers, 0);
    QCOMPARE(d.m_jobState.load(), int(Idle));
    QCOMPARE(ControlStates(&d), IdleStates(true));
    // The refused text stays in the field for the user to correct; the dialog must not write the
    // old number back over it.
    QCOMPARE(field->text(), failingField == "IDC_QUALITY" ? quality : size);

    QCOMPARE(d.m_strSourceFolder, std::string("/source"));
    QCOMPARE(d.m_nQuality, storedQuality);
    QCOMPARE(Q(d.m_strResultFolder), storedResult);
    QCOMPARE(d.m_nSizeLimit, 1024u);
    // The box was ticked above, but it is read after the size field, so the member is still false
    // for every row.
    QVERIFY(!d.m_bSubfolders);
}

void KorvaneDlgTest::acceptedNumbers_data() {
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("size");
    QTest::addColumn<unsigned>("expectedQuality");
    QTest::addColumn<unsigned>("expectedSize");
    QTest::newRow("plain") << "1"
                           << "0" << 1u << 0u;
    // 4294967295 is the largest value of a 32-bit unsigned number, the neighbour of the one
    // rejected above. The size has no narrower upper limit, while the quality ends at 100.
    QTest::newRow("upper bound") << "100"
                                 << "4294967295" << 100u << 4294967295u;
    QTest::newRow("blanks around") << " \t75 "
                                   << " 640\t" << 75u << 640u;
    QTest::newRow("leading zeros") << "080"
                                   << "000" << 80u << 0u;
    QTest::newRow("plus sign") << "+7"
                               << "+1" << 7u << 1u;
}

void KorvaneDlgTest::acceptedNumbers() {
    QFETCH(QString, quality);
    QFETCH(QString, size);
    QFETCH(unsigned, expectedQuality);
    QFETCH(unsigned, expectedSize);
    TestDlg d;
    Edit(&d, "IDC_QUALITY")->setText(quality);
    Edit(&d, "IDC_SIZE")->setText(size);
    // UpdateData(true) reads the controls into the members, UpdateData(false) writes the members
    // back. No window is shown, because neither direction needs one, and the size is read even
    // though its field is disabled. For example "080" is stored as 80 and comes back as "80".
    QVERIFY(d.UpdateData(true));
    QCOMPARE(d.m_nQuality, expectedQuality);
    QCOMPARE(d.m_nSizeLimit, expectedSize);
    // Written back, the numbers show in their plain form.
    QVERIFY(d.UpdateData(false));
    QCOMPARE(Edit(&d, "IDC_QUALITY")->text(), QString::number(expectedQuality));
    QCOMPARE(Edit(&d, "IDC_SIZE")->text(), QString::number(expectedSize));
}

void KorvaneDlgTest::sizeZeroPasses() {
    BatchFolders folders(0);
    TestDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, folders.source, folders.result);
    QTest::mouseClick(Check(&d, "IDC_RESIZE"), Qt::LeftButton);
    Edit(&d, "IDC_SIZE")->setText(QStringLiteral("0"));
    // With empty folders the run has nothing to convert, so the message about missing jpeg files
    // proves that the size 0 got past the checks and that the engine was reached.
    ModalAnswerer answer;
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QCOMPARE(answer.text(), QString::fromUtf8("jpeg 파일 없음!"));
    QCOMPARE(d.m_nSizeLimit, 0u);
}

void KorvaneDlgTest::batchRunFromTheDialog() {
    BatchFolders folders(3);
    TestDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, folders.source, folders.result);
    Edit(&d, "IDC_QUALITY")->setText(QStringLiteral("60"));

    // The summary comes while the controls are still in their running state
    // and the bar stands at the number of files done.
    QString statesDuringSummary;
    // Values that no run can produce, so the comparisons with 3 below fail if the summary callback
    // was not called.
    int progressValue = -1, progressMaximum = -1;
    // The callback runs while the summary is open, the one moment at which the running state and
    // the final bar position can be seen together; once the box is answered the controls go back
    // to idle.
    ModalAnswerer answer([&](QWidget*) {
        statesDuringSummary = ControlStates(&d);
        auto* progress = Control<QProgressBar>(&d, "IDC_PROGRESS");
        progressValue = progress->value();
        progressMaximum = progress->maximum();
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    // The press just starts the worker and returns. Progress and summary reach the dialog through
    // the event loop, which does not run again before WaitForIdle, so the running state can be
    // read here without a race.
    QCOMPARE(ControlStates(&d), kRunningStates);
    QVERIFY(WaitForIdle(d));

    QCOMPARE(answer.count(), 1);
    QCOMPARE(answer.text(), QString::fromUtf8("3개의 파일 전부 처리 완료!"));
    QCOMPARE(answer.title(), QStringLiteral("korvane"));
    QCOMPARE(statesDuringSummary, kRunningStates);
    QCOMPARE(progressValue, 3);
    QCOMPARE(progressMaximum, 3);
    QCOMPARE(ControlStates(&d), IdleStates(false));

    // Each result decodes to the picture's own size.
    for (int i = 0; i < 3; ++i) {
        // The widths 48, 49 and 50 show that each result came from the source of the same name and
        // not from another picture of the batch.
        const std::string name = "/picture" + std::to_string(i) + ".jpg";
        const DecodedJpeg decoded = DecodeJpeg(ReadBytes(folders.result + name));
        QVERIFY(decoded.ok);
        QCOMPARE(decoded.width, 48 + i);
        QCOMPARE(decoded.height, 48);
    }
    QVERIFY(d.close());
}

// A run over many files in which act runs on the user-interface thread while
// the worker waits for the first progress step.
struct RunWithHook {
    // Create it after the dialog and before the start press: it fills the folder fields and hooks
    // the progress bar, and the test then starts the run itself. Being declared after the dialog,
    // it is destroyed first, while the bar it is connected to still exists.
    RunWithHook(TestDlg& d, int files, std::function<void()> act)
        : folders(files),
          answer([this, &d](QWidget*) { statesDuringSummary = ControlStates(&d); }) {
        SetFolders(&d, folders.source, folders.result);
        auto* progress = Control<QProgressBar>(&d, "IDC_PROGRESS");
        connection = QObject::connect(progress, &QProgressBar::valueChanged, progress,
                                      [act, this](int value) {
                                          // Value 1 means that one file is done. The flag is set
                                          // before act runs, so that an act which handles events,
                                          // and so lets further signals in, cannot be entered a
                                          // second time.
                                          if (value == 1 && !acted) {
                                              acted = true;
                                              act();
                                          }
                                      });
    }
    // The connected function holds a pointer to this object, and the bar lives longer, so the
    // connection must go first. A copy would leave that pointer on the old object, which is why
    // copying is deleted below.
    ~RunWithHook() { QObject::disconnect(connection); }
    RunWithHook(const RunWithHook&) = delete;
    RunWithHook& operator=(const RunWithHook&) = delete;

    QMetaObject::Connection connection;
    BatchFolders folders;
    bool acted = false;
    QString statesDuringSummary;
    // Declared last so that it is built after and destroyed before statesDuringSummary, which its
    // callback writes.
    ModalAnswerer answer;
};

void KorvaneDlgTest::rotationAndSubfoldersReachTheEngine() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(source + "/trip");
    MakeDir(result);
    JpegRecipe top, nested;
    // Unequal sides make the turn visible in the dimensions alone: 40x24 must come out as 24x40
    // and 36x20 as 20x36.
    top.width = 40, top.height = 24, top.seed = 3;
    nested.width = 36, nested.height = 20, nested.seed = 4;
    WriteJpeg(source + "/top.jpg", top);
    WriteJpeg(source + "/trip/nested.jpg", nested);

    TestDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    auto* rotation = Control<QComboBox>(&d, "IDC_ROTATION");
    // Chosen by its text, as a user does, so the test also covers the way from the list position
    // to the rotation the engine gets.
    rotation->setCurrentIndex(rotation->findText(QStringLiteral("CW")));
    QTest::mouseClick(Check(&d, "IDC_SUBFOLDERS"), Qt::LeftButton);
    QVERIFY(Check(&d, "IDC_SUBFOLDERS")->isChecked());
    ModalAnswerer answer;
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QCOMPARE(answer.text(), QString::fromUtf8("2개의 파일 전부 처리 완료!"));

    // The complete tree is compared, so a stray temporary file or a nested picture written to the
    // top folder fails as well.
    QCOMPARE(ListTree(result), (std::vector<std::string>{"top.jpg", "trip/", "trip/nested.jpg"}));
    for (const char* name : {"/top.jpg", "/trip/nested.jpg"}) {
        const Bytes made = ReadBytes(result + name);
        const DecodedJpeg sourceShape = DecodeJpeg(ReadBytes(source + name));
        const DecodedJpeg resultShape = DecodeJpeg(made);
        QVERIFY2(resultShape.ok, name);
        QCOMPARE(resultShape.width, sourceShape.height);
        QCOMPARE(resultShape.height, sourceShape.width);
        const Bytes expected = TurnedClockwiseOracle(source + name);
        // Rules out a failed reference conversion, whose empty bytes would match an empty result
        // file.
        QVERIFY(!expected.empty());
        QVERIFY2(made == expected, name);
    }
}

// The fifth entry of the rotation list: a camera picture stored lying on its
// side (Orientation 6) comes out upright with its tag set to 1; a picture
// without the tag is handled as with no rotation.
void KorvaneDlgTest::autoRotationReachesTheEngine() {
    TempDir root;
    const std::string source = root / "source", result = root / "result";
    MakeDir(source);
    MakeDir(result);
    JpegRecipe lying;
    lying.width = 40, lying.height = 24, lying.seed = 5;
    // The dimension tags say 4000x2400 on purpose, though the picture is 40x24. The result must
    // carry 24 and 40, taken from the turned picture; merely swapping the old tags would give 2400
    // and 4000.
    lying.app1Payloads = {OrientedExif(6, 4000, 2400)};
    WriteJpeg(source + "/lying.jpg", lying);
    JpegRecipe plain;
    plain.width = 40, plain.height = 24, plain.seed = 6, plain.quality = 97;
    WriteJpeg(source + "/plain.jpg", plain);

    TestDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, source, result);
    auto* rotation = Control<QComboBox>(&d, "IDC_ROTATION");
    const int autoIndex = rotation->findText(QString::fromUtf8("자동(Exif)"));
    QCOMPARE(autoIndex, 4);
    rotation->setCurrentIndex(autoIndex);
    ModalAnswerer answer;
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QCOMPARE(answer.text(), QString::fromUtf8("2개의 파일 전부 처리 완료!"));

    // Turned clockwise, as Orientation 6 asks; the tag now says upright and
    // the dimension tags hold the turned size.
    const Bytes turned = TurnedClockwiseOracle(source + "/lying.jpg");
    QVERIFY(turned.size() > 2);
    // A JPEG file begins with the two bytes FF D8, and the Exif segment, marker E1, comes right
    // behind them. The expected file is therefore built from that start, the new segment and the
    // reference picture without its own first two bytes, which the size check above guarantees to
    // exist.
    const Bytes expected = Cat({{0xFF, 0xD8},
                                Segment(0xE1, OrientedExif(1, 24, 40)),
                                Bytes(turned.begin() + 2, turned.end())});
    QVERIFY(ReadBytes(result + "/lying.jpg") == expected);

    // No tag: not turned, and the keep-smaller rule as without rotation.
    const CJpegCodec codec;
    const Raster raster = codec.DecodeFile(source + "/plain.jpg");
    QVERIFY(codec.EncodeFile(root / "fresh.jpg", raster, 80));
    // The reference for the untagged picture is chosen by size: the original stays if it is
    // strictly smaller than the fresh encoding, and on a tie the fresh one counts.
    const Bytes fresh = ReadBytes(root / "fresh.jpg");
    const Bytes original = ReadBytes(source + "/plain.jpg");
    QVERIFY(ReadBytes(result + "/plain.jpg") ==
            (original.size() < fresh.size() ? original : fresh));
}

void KorvaneDlgTest::stopDuringARun() {
    TestDlg d;
    ShowAndActivate(&d);
    QString captionAfterStop;
    int stateAfterStops = -1;
    d.m_nJobs = 1;  // one file in flight, so that the stop leaves a known count
    // The worker waits while this function runs, so the stop is in place before a second file is
    // taken. The second click must change nothing: neither take the stop back nor start another
    // run.
    RunWithHook run(d, 12, [&] {
        QCOMPARE(d.m_jobState.load(), int(Running));
        QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
        QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
        captionAfterStop = Button(&d, "IDC_START")->text();
        stateAfterStops = d.m_jobState.load();
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QVERIFY(run.acted);
    QCOMPARE(stateAfterStops, int(StopRequested));
    QCOMPARE(captionAfterStop, QString::fromUtf8("작업중지!"));
    QCOMPARE(run.statesDuringSummary, kRunningStates);
    // The file in progress was finished; nothing after it was taken.
    QCOMPARE(run.answer.text(), QString::fromUtf8("12개의 파일중 1개 처리함"));
    // The number in the summary must agree with what is on disk: one file counted, one file
    // written.
    QCOMPARE(ListTree(run.folders.result).size(), std::size_t(1));
    QCOMPARE(ControlStates(&d), IdleStates(false));
}

void KorvaneDlgTest::enterStartsARun() {
    TestDlg d;
    ShowAndActivate(&d);
    // Enter in a folder field starts, Enter during the run stops it.
    d.m_nJobs = 1;
    RunWithHook run(d, 8, [&] {
        // The run disables the folder field that had the focus, so the focus may have moved on or
        // be gone. The key then goes to the dialog itself, which must treat it in the same way.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &d, Qt::Key_Return);
    });
    QLineEdit* source = Edit(&d, "IDC_SOURCE_FOLDER");
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Return);
    QVERIFY(WaitForIdle(d));
    QVERIFY(run.acted);
    QCOMPARE(run.answer.text(), QString::fromUtf8("8개의 파일중 1개 처리함"));
}

// An empty folder field is named, gets the focus, and no run starts.
void KorvaneDlgTest::emptyFolderFieldsAreNamed() {
    const QStringList blanks = {"", "   ", " \t"};
    // Three kinds of blank text for each of two fields give six cases, each with a fresh dialog.
    // The other field holds a folder, so that just one of them can be the reason for the message.
    for (const QString& blank : blanks)
        for (const char* empty : {"IDC_SOURCE_FOLDER", "IDC_RESULT_FOLDER"}) {
            const bool source = QByteArray(empty) == "IDC_SOURCE_FOLDER";
            TestDlg d;
            ShowAndActivate(&d);
            Edit(&d, "IDC_SOURCE_FOLDER")->setText(source ? blank : QStringLiteral("/tmp"));
            Edit(&d, "IDC_RESULT_FOLDER")->setText(source ? QStringLiteral("/tmp") : blank);
            // Seen from the progress bar: shown for the run, hidden again.
            int shows = 0;
            // Comparing the states at the end would miss a run that started and ended quickly,
            // since the bar is hidden again by then. Counting its Show events catches even a short
            // appearance.
            auto* progress = Control<QProgressBar>(&d, "IDC_PROGRESS");
            struct ShowCounter : QObject {
                int* shows;
                explicit ShowCounter(int* s) : shows(s) {}
                bool eventFilter(QObject*, QEvent* e) override {
                    if (e->type() == QEvent::Show) ++*shows;
                    // False lets the event go on to the bar; the filter watches and does not
                    // change what it sees.
                    return false;
                }
            } counter(&shows);
            progress->installEventFilter(&counter);
            ModalAnswerer answer;
            QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
            QVERIFY(WaitForIdle(d));
            // Gives events that are still queued time to arrive, so that a late start of the run
            // would be counted too.
            QTest::qWait(50);
            QCOMPARE(shows, 0);
            QTRY_VERIFY(answer.answered());
            QCOMPARE(answer.text(), source ? QString::fromUtf8("원본 폴더를 지정하십시오.")
                                           : QString::fromUtf8("결과 폴더를 지정하십시오."));
            QCOMPARE(d.focusWidget(), Edit(&d, empty));
            QCOMPARE(ControlStates(&d), IdleStates(false));
            progress->removeEventFilter(&counter);
        }
}

void KorvaneDlgTest::sizeFieldAfterARunFollowsTheResizeBox() {
    // At its end a run must not simply switch every control on: with the box unticked the size
    // field has to stay off.
    for (bool resize : {false, true}) {
        TestDlg d;
        ShowAndActivate(&d);
        const BatchFolders folders(1);
        SetFolders(&d, folders.source, folders.result);
        Check(&d, "IDC_RESIZE")->setChecked(resize);
        ModalAnswerer answer;
        QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
        QVERIFY(WaitForIdle(d));
        QCOMPARE(ControlStates(&d), IdleStates(resize));
    }
}

void KorvaneDlgTest::threadCreationFailure() {
    TestDlg d;
    ShowAndActivate(&d);
    QString statesDuringMessage;
    FillFolderFields(&d);
    // This is the error that std::thread throws when the system cannot create another thread, so
    // the dialog meets the same exception as in a real failure.
    d.startWorker = [] {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    ModalAnswerer answer([&](QWidget*) { statesDuringMessage = ControlStates(&d); });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    // No waiting is needed: the failed start, the message and the return to idle all take place
    // within the click. The message appears while the controls are still locked, and they are
    // released after it.
    QCOMPARE(answer.text(), QString::fromUtf8("쓰레드 생성 오류!"));
    QCOMPARE(answer.title(), QStringLiteral("korvane"));
    QCOMPARE(statesDuringMessage, kRunningStates);
    QCOMPARE(ControlStates(&d), IdleStates(false));
    QCOMPARE(d.m_jobState.load(), int(Idle));
    QVERIFY(d.close());
}

void KorvaneDlgTest::secondPressBeforeTheWorkerNeverStartsAnother() {
    TestDlg d;
    ShowAndActivate(&d);
    FillFolderFields(&d);
    int workers = 0;
    d.startWorker = [&] { ++workers; };  // a worker that has not taken its first step yet
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QCOMPARE(ControlStates(&d), kRunningStates);
    // The state already counts as running although no worker has done anything yet, so this press
    // is a request to stop. Judging by the progress made so far would start a second worker here.
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QCOMPARE(workers, 1);
    QCOMPARE(d.m_jobState.load(), int(StopRequested));
    QCOMPARE(ControlStates(&d), kRunningStates);
    // What the worker does at its end.
    d.m_jobState = Idle;
    // The replaced worker just counts, so nobody else ends this run. The test puts back the state
    // and then the controls, so that the dialog is idle again when it is destroyed.
    d.SetControlsIdle(true);
}

void KorvaneDlgTest::escapeNeverCloses() {
    TestDlg d;
    ShowAndActivate(&d);
    // QDialog by itself treats Escape as a rejection and closes. A key that the focused control
    // does not use travels up to the dialog, so edit fields, a button and the list are tried one
    // by one, and afterwards the dialog directly.
    for (const char* name : {"IDC_SOURCE_FOLDER", "IDC_QUALITY", "IDC_START", "IDC_ROTATION"}) {
        QWidget* target = Control<QWidget>(&d, name);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY2(d.isVisible(), name);
    }
    QTest::keyClick(&d, Qt::Key_Escape);
    QVERIFY(d.isVisible());

    // And while a run lasts.
    bool visibleAfterEscape = false;
    RunWithHook run(d, 4, [&] {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d,
                        Qt::Key_Escape);
        QTest::keyClick(&d, Qt::Key_Escape);
        visibleAfterEscape = d.isVisible();
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QVERIFY(run.acted);
    QVERIFY(visibleAfterEscape);
    // The full count shows that Escape did not stop the run either; a stop would have given the
    // other form of summary.
    QCOMPARE(run.answer.text(), QString::fromUtf8("4개의 파일 전부 처리 완료!"));
}

void KorvaneDlgTest::closeRefusedDuringARun() {
    TestDlg d;
    ShowAndActivate(&d);
    // Both flags start with the value that fails the checks below, so the test cannot pass without
    // the attempts having been made.
    bool closed = true;
    bool visibleAfterReject = false;
    RunWithHook run(d, 3, [&] {
        // Two separate ways out are tried: close() goes through the close event, while reject() is
        // the call that normally hides a QDialog without one. Refusing just the event would leave
        // the second way open.
        closed = d.close();
        d.reject();
        visibleAfterReject = d.isVisible();
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QVERIFY(run.acted);
    QVERIFY(!closed);
    QVERIFY(visibleAfterReject);
    QCOMPARE(run.answer.text(), QString::fromUtf8("3개의 파일 전부 처리 완료!"));
    // Afterwards the close button ends the dialog.
    QTest::mouseClick(Button(&d, "IDCANCEL"), Qt::LeftButton);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Rejected));
}

void KorvaneDlgTest::aboutBoxFromF1() {
    TestDlg d;
    ShowAndActivate(&d);
    for (const char* name : {"IDC_SOURCE_FOLDER", "IDC_QUALITY", "IDC_START"}) {
        QStringList texts;
        // The labels are collected while the box is open. The key press below returns after the
        // box has been closed, and by then its widgets may no longer exist.
        ModalAnswerer answer([&](QWidget* modal) {
            for (QLabel* label : modal->findChildren<QLabel*>())
                texts << label->text();
        });
        // The window manager gives the focus back after the box closes.
        ShowAndActivate(&d);
        QWidget* target = Control<QWidget>(&d, name);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_F1);
        QVERIFY2(answer.answered(), name);
        QCOMPARE(answer.className(), QStringLiteral("korvane::CAboutDlg"));
        QCOMPARE(answer.title(), QString::fromUtf8("Korvane 정보"));
        QVERIFY(texts.contains(QString::fromUtf8("Korvane 버전 2.8")));
    }
}

void KorvaneDlgTest::aboutBoxFromTheContextMenu() {
    TestDlg d;
    ShowAndActivate(&d);
    QStringList entries;
    QTimer menuPoll;
    menuPoll.setInterval(5);
    // The menu runs its own event loop inside sendEvent, so nothing after that call happens while
    // the menu is open. The timer has to be running before it and looks every 5 milliseconds until
    // a popup is there.
    QObject::connect(&menuPoll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        menuPoll.stop();
        QAction* about = nullptr;
        // Separators are skipped and the last real entry is kept for the key press. The comparison
        // of the texts below makes sure that it was the single one.
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            entries << action->text();
            about = action;
        }
        if (about) {
            menu->setActiveAction(about);
            QTest::keyClick(menu, Qt::Key_Return);
        }
    });
    menuPoll.start();
    ModalAnswerer answer;
    // A right click on the dialog's background, next to the source label.
    const QPoint at(2, 2);
    // The event is sent directly because a simulated right click need not produce one: turning the
    // click into a menu request is left to the platform. It needs the position both within the
    // dialog and on the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, d.mapToGlobal(at));
    QApplication::sendEvent(&d, &event);
    QCOMPARE(entries, QStringList{QString::fromUtf8("Korvane 정보(&A)...")});
    QTRY_VERIFY(answer.answered());
    QCOMPARE(answer.className(), QStringLiteral("korvane::CAboutDlg"));
}

void KorvaneDlgTest::aboutBoxDuringARun() {
    TestDlg d;
    ShowAndActivate(&d);
    // The about box opens at the first step; the run goes on under it and its
    // summary shows on top of it.
    QString summary;
    int progressUnderAbout = -1;
    RunWithHook run(d, 6, [&] {
        // Deferred by a zero timer so that the progress step can finish first. The about box runs
        // its own event loop until it is closed, and opened right here it would hold up the step
        // that the worker waits for.
        QTimer::singleShot(0, &d, [&] {
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // The active modal window is the about box at first, for which the cast gives null
                // and polling goes on. Once the summary lies on top of it the cast succeeds.
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                poll.stop();
                summary = box->text();
                progressUnderAbout = Control<QProgressBar>(&d, "IDC_PROGRESS")->value();
                box->button(QMessageBox::Ok)->click();
                // Runs after the summary has closed, when the about box is the active modal window
                // again. Unless it is accepted here, OnAboutBox does not return and the box stays
                // open.
                QTimer::singleShot(0, [] {
                    if (auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                        about->accept();
                });
            });
            poll.start();
            d.OnAboutBox();
        });
    });
    run.answer.stop();  // the modal windows of this run are answered above
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QVERIFY(run.acted);
    QCOMPARE(summary, QString::fromUtf8("6개의 파일 전부 처리 완료!"));
    // The bar had reached the last file while the about box was open, so the run was not held up
    // by it.
    QCOMPARE(progressUnderAbout, 6);
}

void KorvaneDlgTest::aboutBoxCloses() {
    const std::function<void(CAboutDlg&)> ways[] = {
        [](CAboutDlg& about) { QTest::mouseClick(Button(&about, "IDOK"), Qt::LeftButton); },
        [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Return); },
        [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Escape); },
        [](CAboutDlg& about) { about.close(); },
    };
    TestDlg d;
    for (const auto& closeIt : ways) {
        CAboutDlg about(&d);
        QStringList texts;
        for (QLabel* label : about.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(QString::fromUtf8("Korvane 버전 2.8")));
        QVERIFY(texts.contains(QString::fromUtf8("Copyright (C) 2026 Korvane 개발팀")));
        QCOMPARE(Button(&about, "IDOK")->text(), QString::fromUtf8("확인"));
        QVERIFY(Button(&about, "IDOK")->isDefault());
        // exec blocks until the box is closed, so the closing action is queued beforehand and runs
        // as soon as the box handles events.
        QTimer::singleShot(0, &about, [&] { closeIt(about); });
        about.exec();
        QVERIFY(!about.isVisible());
    }
}

void KorvaneDlgTest::programEndsWhenTheDialogCloses() {
    // This is the application object that main creates; the test starts the program's own entry on
    // it a second time.
    auto* app = qobject_cast<CKorvaneApp*>(QCoreApplication::instance());
    QVERIFY(app);
    // Each start begins with the defaults, whatever the last one left.
    for (int start = 0; start < 2; ++start) {
        QString qualityShown;
        ModalAnswerer answer([&](QWidget* modal) {
            // Other modal windows are passed over, because the quality field and the close button
            // exist just in the main dialog. The changed 55 is what the second start must not
            // show.
            if (!qobject_cast<CKorvaneDlg*>(modal)) return;
            qualityShown = Edit(modal, "IDC_QUALITY")->text();
            Edit(modal, "IDC_QUALITY")->setText(QStringLiteral("55"));
            QTest::mouseClick(Button(modal, "IDCANCEL"), Qt::LeftButton);
        });
        // InitInstance runs the dialog modally and comes back when it is closed. It returns false
        // both times, as the program's work is over by then.
        QVERIFY(!app->InitInstance());
        QCOMPARE(answer.className(), QStringLiteral("korvane::CKorvaneDlg"));
        QCOMPARE(qualityShown, QStringLiteral("80"));
    }
}

void KorvaneDlgTest::writeScreenshots() {
    const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    if (folder.isEmpty()) QSKIP("set KORVANE_SCREENSHOT_DIR to write the dialog's pictures");
    QDir().mkpath(folder);
    TestDlg d;
    ShowAndActivate(&d);
    Edit(&d, "IDC_SOURCE_FOLDER")->setText(QString::fromUtf8("/home/minji/사진/2026 제주 여행"));
    Edit(&d, "IDC_RESULT_FOLDER")->setText(QString::fromUtf8("/home/minji/사진/작게"));
    QTest::mouseClick(Check(&d, "IDC_RESIZE"), Qt::LeftButton);
    Check(&d, "IDC_SUBFOLDERS")->setChecked(true);
    Control<QComboBox>(&d, "IDC_ROTATION")->setCurrentIndex(2);
    Edit(&d, "IDC_SOURCE_FOLDER")->setFocus();
    QVERIFY(d.grab().save(folder + "/dialog.png"));

    // No worker runs for this picture; the dialog is merely put into its running look, at 47 of
    // 120 files. The range is set before the position because QProgressBar ignores a value outside
    // its range.
    d.SetControlsIdle(false);
    d.SetProgressRange(120);
    d.SetProgressPos(47);
    QVERIFY(d.grab().save(folder + "/dialog-running.png"));
    d.SetControlsIdle(true);

    CAboutDlg about(&d);
    // Shown with show and not exec, so that the test goes on and can take the picture.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QVERIFY(about.grab().save(folder + "/about.png"));
}

void KorvaneDlgTest::failedFilesWithTheirReasonsInTheDetails() {
    BatchFolders folders(2);
    // The name says jpg but the content is text, so the engine picks the file up and then refuses
    // it. Its first two letters, j and u, are the bytes 0x6a and 0x75 that the reason in the
    // details must quote.
    WriteText(folders.source + "/text.jpg", "just words\n");
    TestDlg d;
    ShowAndActivate(&d);
    SetFolders(&d, folders.source, folders.result);
    QString details, informative;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return;
        details = box->detailedText();
        informative = box->informativeText();
        const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            // Opened, as a user who presses the details button sees it.
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();
            QTest::qWait(50);
            box->grab().save(folder + "/summary-details.png");
        }
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    // The summary stays as it was; the failure is behind the details button.
    QCOMPARE(answer.text(), QString::fromUtf8("3개의 파일중 2개 처리함"));
    QCOMPARE(details, Q(folders.source + "/text.jpg: JPEG 파일이 아님: 0x6a 0x75로 시작함"));
    QVERIFY(informative.isEmpty());

    // The next run starts with an empty list; with no failure there are no details.
    std::remove((folders.source + "/text.jpg").c_str());
    // A text that no run produces: if it is empty afterwards, the callback did run and found no
    // details.
    details = QStringLiteral("unset");
    ModalAnswerer again([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) details = box->detailedText();
    });
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(WaitForIdle(d));
    QCOMPARE(again.text(), QString::fromUtf8("2개의 파일 전부 처리 완료!"));
    QVERIFY(details.isEmpty());
    QVERIFY(d.close());
}

void KorvaneDlgTest::inPlaceRunAsksFirst_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no starts nothing") << false;
    QTest::newRow("yes runs in place") << true;
}

void KorvaneDlgTest::inPlaceRunAsksFirst() {
    QFETCH(bool, yes);
    BatchFolders folders(2);
    const Bytes original = ReadBytes(folders.source + "/picture0.jpg");
    TestDlg d;
    ShowAndActivate(&d);
    // The same folder by another spelling.
    SetFolders(&d, folders.source, folders.source + "/./");
    QString question, questionStates;
    // The texts are kept in variables because the answerer reports the latest window, and after a
    // yes that is the summary and no longer the question.
    bool sawNo = false;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // The Yes button tells the question from the summary, which must be left to the answerer's
        // normal handling.
        if (!box || !box->button(QMessageBox::Yes)) return;
        question = box->text();
        questionStates = ControlStates(&d);
        // No has to be the default button, so that pressing Enter without reading does not replace
        // the original pictures.
        sawNo = box->button(QMessageBox::No)->text() == QString::fromUtf8("아니요") &&
                box->defaultButton() == box->button(QMessageBox::No);
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    // A yes leads to two modal windows in one run, the question and then the summary, so the
    // answerer must go on after the first.
    answer.setRepeat(true);
    QTest::mouseClick(Button(&d, "IDC_START"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return answer.count() >= 1; }, 5000));
    QCOMPARE(question, QString::fromUtf8("결과 폴더가 원본 폴더와 같습니다. 원본 파일이 다시 "
                                         "압축된 파일로 바뀌며, 되돌릴 수 없습니다. "
                                         "계속하시겠습니까?"));
    QVERIFY(sawNo);
    QCOMPARE(questionStates, IdleStates(false));  // asked before anything started
    QVERIFY(WaitForIdle(d));
    if (!yes) {
        // Leaves time for a summary that comes late; without the wait the count of 1 could be read
        // before a run that started by mistake reports its end.
        QTest::qWait(100);
        QCOMPARE(answer.count(), 1);  // no summary: nothing ran
        QCOMPARE(ReadBytes(folders.source + "/picture0.jpg"), original);
    } else {
        QVERIFY(QTest::qWaitFor([&] { return answer.count() >= 2; }, 5000));
        QCOMPARE(answer.text(), QString::fromUtf8("2개의 파일 전부 처리 완료!"));
        // Different bytes that still decode show that the picture was replaced in its own place by
        // a complete new JPEG, not left alone and not cut short.
        const Bytes now = ReadBytes(folders.source + "/picture0.jpg");
        QVERIFY(now != original);
        QVERIFY(DecodeJpeg(now).ok);
    }
    answer.stop();
    QVERIFY(d.close());
}

int main(int argc, char* argv[]) {
    // Must exist before the first widget, as Qt requires, and programEndsWhenTheDialogCloses looks
    // it up as the current application object. The test result becomes the exit code, 0 when
    // nothing failed. The class with Q_OBJECT stands in this source file, so its generated code is
    // included at the end, after the class is known.
    CKorvaneApp app(argc, argv);
    KorvaneDlgTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "KorvaneDlgTest.moc"
