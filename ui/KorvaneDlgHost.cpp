// The batch engine's host operations: called on the worker thread, each
// runs on the user-interface thread while the worker waits.
#include "ui/KorvaneDlg.h"

#include "fileio/Paths.h"
#include "ui/DialogUnits.h"
#include "ui/FolderEdit.h"
#include "ui/KorvaneDlgParts.h"
#include "ui/MessageBox.h"
#include "ui/Resource.h"
#include "ui/ResultListDlg.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include <algorithm>
#include <thread>

namespace korvane {

using namespace dialog_parts;

namespace {

// While a run lasts the start button carries this caption and stays enabled, so the same button
// that starts a run can also take the click that stops it.
const char* const kStopCaption = TrNoop("작업중지!");

// While a run lasts the bar leaves room on its right for the progress text.
constexpr int kRunningBarWidth = 173;
// In dialog units the shortened bar ends at 7 + 173 = 180 and the text begins four units on. The
// text ends at 184 + 151 = 335, the right edge of the full bar (7 + 328), so these numbers change
// together.
constexpr int kProgressTextX = 184;
constexpr int kProgressTextWidth = 151;

}  // namespace

// Calls straight through when already on the dialog's thread, because a blocking queued call to
// one's own thread would deadlock. Otherwise the call is queued to the event loop and the worker
// sleeps until it has run, which is why callers may capture parameters and locals by reference.
// The user-interface thread must never wait for the worker in turn, or both stand still.
template <typename Call>
void CKorvaneDlg::RunOnUiThread(Call call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

// Detached, so nothing can join the thread later. It uses this until RunBatch returns, and the
// dialog has to exist that long.
void CKorvaneDlg::StartWorker() {
    std::thread(&CKorvaneDlg::BatchThreadProc, this).detach();
}

unsigned CKorvaneDlg::BatchThreadProc(CKorvaneDlg* dialog) {
    dialog->RunBatch();
    return 0;
}

// Switches the whole dialog between idle and running. The progress label is created by the first
// call with false and deleted by the call with true; a repeated call with false keeps the existing
// label.
void CKorvaneDlg::SetControlsIdle(bool idle) {
    RunOnUiThread([this, idle] {
        m_editSource->setEnabled(idle);
        m_editResult->setEnabled(idle);
        UpdateData(true);  // only m_bResize matters here
        EnableCodingFields(idle);
        m_checkSubfolders->setEnabled(idle);
        m_buttonBrowseSource->setEnabled(idle);
        m_buttonBrowseResult->setEnabled(idle);
        m_buttonClose->setEnabled(idle);
        m_buttonStart->setText(TrQ(idle ? kStartCaption : kStopCaption));
        m_progress->setVisible(!idle);
        m_comboRotation->setEnabled(idle);
        // The options beyond the template, and the progress text.
        m_buttonOptions->setEnabled(idle);
        m_comboMetadata->setEnabled(idle);
        m_checkNoGps->setEnabled(idle);
        m_checkNoEnlarge->setEnabled(idle);
        m_checkSkipExisting->setEnabled(idle);
        m_buttonPreview->setEnabled(idle);
        const CDialogUnits units(font());
        if (idle) {
            m_progressTimer.stop();
            // The same rectangle as in CreateControls; change both together.
            m_progress->setGeometry(units.ToPixels(7, 80, 328, 6));
            delete m_staticProgress;
            // Must become null: ProgressLine, UpdateProgressText and the branch below take a null
            // pointer to mean that no run lasts.
            m_staticProgress = nullptr;
        } else if (!m_staticProgress) {
            // While a run lasts the bar is shorter and the text stands on
            // its right, where the bar was.
            m_progress->setGeometry(units.ToPixels(7, 80, kRunningBarWidth, 6));
            m_staticProgress = new QLabel(this);
            TagControl(m_staticProgress, IDC_PROGRESS_TEXT, "IDC_PROGRESS_TEXT");
            m_staticProgress->setTextFormat(Qt::PlainText);
            m_staticProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_staticProgress->setGeometry(
                units.ToPixels(kProgressTextX, 79, kProgressTextWidth, 8));
            // A child created after its parent is visible stays hidden until it is shown
            // explicitly.
            m_staticProgress->show();
        }
    });
}

// Reads the label directly, so it belongs on the user-interface thread; empty while no run lasts.
QString CKorvaneDlg::ProgressLine() const {
    return m_staticProgress ? m_staticProgress->text() : QString();
}

// Besides the two direct calls, the timer calls this, so the elapsed time moves on even while one
// long file is being worked on.
void CKorvaneDlg::UpdateProgressText() {
    if (!m_staticProgress) return;
    m_staticProgress->setText(ProgressText(m_runProgress, m_runClock.elapsed()));
}

// The list's index is itself the rotation value, so the entries must stay in the order of the
// Rotate constants.
int CKorvaneDlg::QueryRotation() {
    int rotation = RotateNone;
    RunOnUiThread([this, &rotation] { rotation = m_comboRotation->currentIndex(); });
    return rotation;
}

void CKorvaneDlg::SetProgressRange(int upper) {
    // An empty range would make the bar an animated busy indicator.
    RunOnUiThread([this, upper] {
        m_progress->setRange(0, upper > 0 ? upper : 1);
        m_runProgress = RunProgress();
        // Keeps the true count: for upper = 0 the bar gets the range 0 to 1, but the text still
        // works with 0 files.
        m_runProgress.filesTotal = upper;
        UpdateProgressText();
        m_progressTimer.start();
    });
}

// The success count stays the summary's; the bar shows the files that ended.
void CKorvaneDlg::SetProgressPos(int) {}

// Leaves the text to the next timer tick, so a run of many small files doesn't lay out the label
// anew for each one.
void CKorvaneDlg::ReportProgress(const RunProgress& progress) {
    RunOnUiThread([this, progress] {
        m_runProgress = progress;
        // QProgressBar ignores a value above its maximum, so a surplus count is cut to the end: 12
        // ended of 10 shows a full bar.
        m_progress->setValue(std::min(progress.filesEnded, m_progress->maximum()));
    });
}

// The worker stays blocked until the user closes the box. Notices and failures gathered so far go
// along as the note and the details.
void CKorvaneDlg::ShowMessage(const std::string& text) {
    RunOnUiThread([this, &text] {
        ShowMessageBox(this, FromUtf8(text), m_notices.join(QLatin1Char('\n')),
                       m_failures.join(QLatin1Char('\n')));
    });
}

void CKorvaneDlg::ReportRunFailure(const std::string& text) {
    ShowMessage(text);
}

void CKorvaneDlg::RunEnded(const RunTotals& totals) {
    RunOnUiThread([this, &totals] {
        m_totals = totals;
        // One last refresh with the final figures, then the timer stops; otherwise it would go on
        // firing inside the summary's event loop and the elapsed time would keep counting.
        UpdateProgressText();
        m_progressTimer.stop();
        // The summary of a run: its figures, and its failures as a table.
        QList<SummaryButton> buttons;
        // The two list buttons appear only when there is something to list; the folder button is
        // always there.
        if (!m_failureList.isEmpty())
            buttons.append({TrQ("실패한 파일 목록..."), QStringLiteral("IDC_SHOW_FAILURES"),
                            [this](QWidget* parent) { ShowFailureList(parent); }});
        if (!m_results.isEmpty())
            buttons.append({TrQ("결과 표..."), QStringLiteral("IDC_SHOW_RESULTS"),
                            [this](QWidget* parent) { ShowResultList(parent); }});
        buttons.append({TrQ("결과 폴더 열기"), QStringLiteral("IDC_OPEN_RESULT_FOLDER"),
                        [this](QWidget*) { OpenResultFolder(); }});
        ShowSummaryBox(this, FromUtf8(SummaryHeadline(totals)), m_notices.join(QLatin1Char('\n')),
                       m_failures.join(QLatin1Char('\n')), TotalsText(m_totals), buttons);
    });
}

void CKorvaneDlg::ShowFailureList(QWidget* parent) {
    CFailureListDlg list(m_failureList, parent);
    list.exec();
}

// The parent is the summary box, so the table opens above it and the summary is still there
// afterwards.
void CKorvaneDlg::ShowResultList(QWidget* parent) {
    CResultListDlg list(m_results, parent);
    connect(&list, &CResultListDlg::openResultFolder, this, &CKorvaneDlg::OpenResultFolder);
    list.exec();
}

// The append runs on the user-interface thread, where ShowResultList also reads the list, so no
// lock is needed.
void CKorvaneDlg::FileRecorded(const FileRecord& record) {
    RunOnUiThread([this, &record] { m_results.append(ResultOf(record)); });
}

// Records a failure twice: as a line with the full path for the details text, and as a path and
// reason pair for the failure table.
void CKorvaneDlg::ReportFailure(const std::string& path, const std::string& reason) {
    RunOnUiThread([this, &path, &reason] {
        const QString full = FromUtf8(path);
        m_failures.append(full + QStringLiteral(": ") + FromUtf8(reason));
        // Shown below the source folder, where it lies there.
        const QString root = FromUtf8(WithOneTrailingSlash(TrimWhiteSpace(m_strSourceFolder)));
        // With the source folder /photos, /photos/a/b.jpg is shown as a/b.jpg. The slash at the
        // end of root keeps /photos2/c.jpg from matching, and such a path is shown in full.
        const QString shown = full.startsWith(root) ? full.mid(root.size()) : full;
        m_failureList.append({shown, FromUtf8(reason)});
    });
}

void CKorvaneDlg::ShowNotice(const std::string& text) {
    RunOnUiThread([this, &text] { m_notices.append(FromUtf8(text)); });
}

}  // namespace korvane
