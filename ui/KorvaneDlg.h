#pragma once

#include "batch/BatchEngine.h"
#include "batch/RunTotals.h"
#include "ui/FailureListDlg.h"
#include "ui/ResultListDlg.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QToolButton;

namespace korvane {

class CDataExchange;
class CDialogUnits;
class CFolderEdit;

// The program's one window: the settings of a run, the start/stop button and
// the progress of a run. It is also the batch engine's host; the engine runs
// on one detached worker thread, and each host operation it calls runs on the
// user-interface thread while the worker waits.
class CKorvaneDlg : public QDialog, public CBatchEngine {
    Q_OBJECT

public:
    explicit CKorvaneDlg(QWidget* parent = nullptr);
    ~CKorvaneDlg() override;

    // Controls to members (true) or members to controls (false). Reading
    // stops at the first field that fails its check, after a message, with
    // the focus and the whole text in that field; returns false then.
    bool UpdateData(bool saveAndValidate = true);

    // Fills the two folder fields, as a start with folders asks for.
    void SetFolders(const QString& source, const QString& result);

    // Where the settings are remembered: restored from it now, stored into
    // it when a run starts (the settings of the last run are the ones kept;
    // closing without a run keeps nothing new). None by default.
    void SetSettingsStore(QSettings* store);
    void RestoreSettings(QSettings& store);
    void StoreSettings(QSettings& store);

    // The picture the preview shows; the source's first when empty.
    void SetPreviewFile(const QString& path) { m_strPreviewFile = path; }

public slots:
    void OnStart();
    void OnResizeCheck();
    void OnBrowseSource();
    void OnBrowseResult();
    // The about box, from F1 or the context menu.
    void OnHelpInfo();
    void OnAboutBox();
    // Shows or hides the options below the template.
    void OnOptions();
    // Opens the preview of one photograph with the current settings.
    void OnPreview();
    // The result folder in the desktop's file manager.
    void OpenResultFolder();
    // Lossless needs neither a quality nor a resize: their fields go grey.
    void OnLosslessCheck();
    // Ends the dialog, only while no run lasts.
    void reject() override;

protected:
    // The exchange between the controls and the settings members, in its
    // fixed order.
    virtual void DoDataExchange(CDataExchange* pDX);
    // Starts the worker; throws std::system_error when no thread can be made.
    virtual void StartWorker();

    // Host operations of the engine; safe to call from the worker.
    void SetControlsIdle(bool idle) override;
    int QueryRotation() override;
    void SetProgressRange(int upper) override;
    void SetProgressPos(int position) override;
    void ReportProgress(const RunProgress& progress) override;
    void ReportRunFailure(const std::string& text) override;
    void ReportFailure(const std::string& path, const std::string& reason) override;
    void ShowNotice(const std::string& text) override;
    // The summary box: the run's figures, its notices and failures.
    void RunEnded(const RunTotals& totals) override;
    void FileRecorded(const FileRecord& record) override;

    // The progress text as it stands; empty outside a run. The timer
    // redraws it with UpdateProgressText.
    QString ProgressLine() const;
    void UpdateProgressText();
    // The folder checks before a run; false when it must not start (the
    // user has been told why, or said no).
    bool CheckFoldersFirst();
    // False (the user told which) when a folder field is empty.
    bool FolderFieldsFilled();

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // A message box with the run's notices and failures so far.
    void ShowMessage(const std::string& text);
    void CreateControls();
    // Start-up: fills the rotation list, writes the members to the controls.
    void OnInitDialog();
    bool MayClose() const;
    void CreateOptionControls();
    // The quality choice's fields into m_target; false (the user told, the
    // field selected) for a value that cannot be taken.
    void ExchangeQualityTarget(CDataExchange* pDX);
    void OnQualityGoal();
    void EnableQualityFields(bool idle);
    void CreateLosslessControls(const CDialogUnits& units);
    // The quality, resize and size fields and the trim box as the lossless
    // box and the run allow them.
    void EnableCodingFields(bool idle);
    void ShowOptions(bool shown);
    void ShowFailureList(QWidget* parent);
    void ShowResultList(QWidget* parent);
    // Runs call on the user-interface thread and waits for it; directly when
    // already there.
    template <typename Call>
    void RunOnUiThread(Call call);

    static unsigned BatchThreadProc(CKorvaneDlg* dialog);

    // Every remembered setting once: its key, the member it comes back into
    // and, for a number, its default and range (ui/KorvaneDlgSettings.cpp).
    struct RememberedSetting;
    static const std::vector<RememberedSetting>& RememberedSettings();

    // Controls the code reaches; the dialog owns them as child widgets.
    QComboBox* m_comboRotation = nullptr;
    QProgressBar* m_progress = nullptr;
    QLineEdit* m_editSize = nullptr;
    QLineEdit* m_editQuality = nullptr;
    QCheckBox* m_checkResize = nullptr;
    QCheckBox* m_checkSubfolders = nullptr;
    QPushButton* m_buttonBrowseSource = nullptr;
    QPushButton* m_buttonBrowseResult = nullptr;
    QPushButton* m_buttonStart = nullptr;
    QPushButton* m_buttonClose = nullptr;
    QIcon m_hIcon;
    CFolderEdit* m_editResult = nullptr;
    CFolderEdit* m_editSource = nullptr;
    // What the current run has reported, for its summary: a "path: reason"
    // line for each failure and the notes before the files. Touched on the
    // user-interface thread only.
    QStringList m_failures;
    QStringList m_notices;
    QList<FailureEntry> m_failureList;
    QList<ResultEntry> m_results;  // every file's final outcome, for the result table
    RunTotals m_totals;

    // The bar and the progress text follow the files as they end
    // (ReportProgress); the text is redrawn by a timer a few times a second.
    QLabel* m_staticProgress = nullptr;
    QTimer m_progressTimer;
    QElapsedTimer m_runClock;
    RunProgress m_runProgress;

    // The options below the template, shown on demand.
    QToolButton* m_buttonOptions = nullptr;
    QWidget* m_panelOptions = nullptr;
    QComboBox* m_comboMetadata = nullptr;
    QCheckBox* m_checkNoGps = nullptr;
    QCheckBox* m_checkNoEnlarge = nullptr;
    QCheckBox* m_checkSkipExisting = nullptr;
    // How the quality is chosen (the QualityGoal values' order), the size or
    // SSIM to meet, and the range of qualities to choose from.
    QComboBox* m_comboQualityGoal = nullptr;
    QLineEdit* m_editQualityTarget = nullptr;
    QLineEdit* m_editQualityRange = nullptr;
    int m_nQualityGoal = 0;
    std::string m_strQualityTarget;
    std::string m_strQualityRange = QualityRangeText(kDefaultRangeMin, kDefaultRangeMax);
    QCheckBox* m_checkLossless = nullptr;
    QCheckBox* m_checkProgressive = nullptr;
    QCheckBox* m_checkTrim = nullptr;
    QPushButton* m_buttonPreview = nullptr;
    bool m_bOptionsShown = false;
    QString m_strPreviewFile;
    QSettings* m_pSettings = nullptr;
};

}  // namespace korvane
