#pragma once

#include "batch/BatchSettings.h"
#include "batch/PreviewJob.h"

#include <QDialog>
#include <QString>

#include <QImage>

#include <atomic>
#include <memory>

class QComboBox;
class QSpinBox;
class QLabel;
class QPushButton;

namespace korvane {

class CCompareView;

// One photograph of the source beside what a run with the current settings
// makes of it. The result comes from the engine's own road (ComposePreview)
// on a worker thread, so its bytes and sizes are the run's; nothing is
// written anywhere.
class CPreviewDlg : public QDialog {
    Q_OBJECT

public:
    CPreviewDlg(const BatchSettings& settings, int rotation, const QString& picture,
                QWidget* parent = nullptr);
    ~CPreviewDlg() override;

    const QString& PicturePath() const { return m_strPicture; }
    // The last composed picture; valid once composed() has been emitted.
    bool IsComposed() const { return m_preview != nullptr; }
    const PreviewResult& Result() const { return *m_preview; }

    // What a compose job hands back: the composed file and its two pictures
    // for display, decoded on the job's thread, with their full sizes.
    struct Composed {
        PreviewResult preview;
        QImage source, result;
        QSize sourceFull, resultFull;
    };

signals:
    void composed();
    // The full-size tiles the view asked for at 100 % are shown.
    void tilesShown();

public slots:
    // Another photograph, chosen in a file chooser.
    void OnPickPicture();
    void OnModeChanged(int index);
    void OnFit();
    void OnActualSize();
    // The quality field: composed again with it.
    void OnQualityChanged();

private:
    void StartComposing();
    // Asks the running job, if any, to stop; it is never waited for.
    void StopComposing();
    void OnComposed(unsigned generation, std::shared_ptr<Composed> done);
    // At 100 %, decodes the parts of the pictures the view shows at full
    // size, off the user-interface thread; a newer request stops an older.
    void OnTilesWanted(const QRect& source, const QRect& result);
    void StopTiles();

    BatchSettings m_settings;
    const int m_rotation;
    QString m_strPicture;
    std::shared_ptr<PreviewResult> m_preview;
    // The running job's state word, shared with its thread, and which job
    // the dialog waits for: an older one's result is dropped.
    std::shared_ptr<std::atomic<int>> m_jobStop;
    unsigned m_generation = 0;
    // The same for the running tile job.
    std::shared_ptr<std::atomic<int>> m_tileStop;
    unsigned m_tileGeneration = 0;
    QSpinBox* m_editQuality = nullptr;

    CCompareView* m_view = nullptr;
    QLabel* m_staticPicture = nullptr;
    QLabel* m_staticSource = nullptr;
    QLabel* m_staticResult = nullptr;
    QPushButton* m_buttonPick = nullptr;
    QPushButton* m_buttonFit = nullptr;
    QPushButton* m_buttonActual = nullptr;
    QComboBox* m_comboMode = nullptr;
};

}  // namespace korvane
