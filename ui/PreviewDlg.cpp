/*
 * Shows a photograph beside the result the engine makes of it, and renews both when the picture or
 * the quality changes. StartComposing hands copies of the inputs to a detached thread, whose
 * outcome is queued back to OnComposed, which fills the labels and the view. The view may then ask
 * for full-size parts through tilesWanted, and OnTilesWanted decodes them on a second detached
 * thread. Each kind of job has a shared stop word, which asks it to end early, and a generation
 * number, which drops a late outcome. Widgets and members are touched on the user-interface thread
 * only.
 */
#include "ui/PreviewDlg.h"

#include "ui/CompareView.h"
#include "ui/DialogUnits.h"
#include "ui/DisplayPicture.h"
#include "ui/Resource.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

#include <thread>

namespace korvane {

namespace {

// The single-value calls fill %1 and %2, then the two-string call fills %3 and %4 in one pass. A
// picture of 4000 × 3000 with 2,500,000 bytes gives "2.5 MB" for %3 and "2,500,000" for %4, so a
// translation must keep all four markers.
QString PictureLine(const char* format, int width, int height, uint64_t bytes) {
    return TrQ(format).arg(width).arg(height).arg(SizeText(bytes), ByteCountText(bytes));
}

// Several labels share IDC_STATIC (-1) as their controlId, so only the object name tells them
// apart.
void Tag(QWidget* widget, int id, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("controlId", id);
}

}  // namespace

CPreviewDlg::CPreviewDlg(const BatchSettings& settings, int rotation, const QString& picture,
                         QWidget* parent)
    : QDialog(parent), m_settings(settings), m_rotation(rotation), m_strPicture(picture) {
    setObjectName(QStringLiteral("IDD_PREVIEW"));
    setWindowTitle(TrQ("미리 보기"));
    setFont(DialogFont());
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    m_staticPicture = new QLabel(this);
    Tag(m_staticPicture, IDC_STATIC, "pictureName");
    // Plain text keeps a file name that looks like markup from being rendered as rich text.
    m_staticPicture->setTextFormat(Qt::PlainText);
    m_buttonPick = new QPushButton(TrQ("다른 사진..."), this);
    Tag(m_buttonPick, 1101, "IDC_PICK_PICTURE");
    // A push button in a QDialog is auto-default unless told otherwise, and Enter in the quality
    // field would then click it.
    m_buttonPick->setAutoDefault(false);

    m_view = new CCompareView(this);
    m_view->setObjectName(QStringLiteral("compareView"));

    m_comboMode = new QComboBox(this);
    Tag(m_comboMode, 1102, "IDC_COMPARE_MODE");
    // In the order of CCompareView::Mode.
    m_comboMode->addItems({TrQ("나란히"), TrQ("나눔선")});
    // Set before currentIndexChanged is connected, so OnModeChanged does not run here and the view
    // keeps its own starting mode.
    m_comboMode->setCurrentIndex(static_cast<int>(CCompareView::Mode::Split));
    m_buttonFit = new QPushButton(TrQ("창에 맞춤"), this);
    Tag(m_buttonFit, 1103, "IDC_ZOOM_FIT");
    m_buttonActual = new QPushButton(QStringLiteral("100 %"), this);
    Tag(m_buttonActual, 1104, "IDC_ZOOM_100");
    // A click on a checkable button toggles it, even when it is already checked. OnFit and
    // OnActualSize therefore set both buttons explicitly, which keeps exactly one of them down.
    for (QPushButton* button : {m_buttonFit, m_buttonActual}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
    }
    m_buttonFit->setChecked(true);
    m_editQuality = new QSpinBox(this);
    Tag(m_editQuality, 1105, "IDC_PREVIEW_QUALITY");
    // The range must come before the value: a spin box starts with 0 to 99 and would cut a quality
    // of 100 down to 99. The value in turn is set before valueChanged is connected, so filling the
    // field starts no job.
    m_editQuality->setRange(1, 100);
    m_editQuality->setValue(static_cast<int>(m_settings.m_nQuality));
    m_editQuality->setPrefix(TrQ("품질 "));
    m_editQuality->setKeyboardTracking(false);  // composed when the value is settled

    m_staticSource = new QLabel(this);
    Tag(m_staticSource, IDC_STATIC, "sourceFacts");
    m_staticResult = new QLabel(this);
    Tag(m_staticResult, IDC_STATIC, "resultFacts");
    for (QLabel* label : {m_staticSource, m_staticResult})
        label->setTextFormat(Qt::PlainText);
    auto* close = new QPushButton(TrQ("닫기"), this);
    Tag(close, IDCANCEL, "IDCANCEL");
    close->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(m_staticPicture, 1);
    top->addWidget(m_buttonPick);
    auto* facts = new QVBoxLayout;
    facts->addWidget(m_staticSource);
    facts->addWidget(m_staticResult);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_comboMode);
    bottom->addWidget(m_buttonFit);
    bottom->addWidget(m_buttonActual);
    bottom->addWidget(m_editQuality);
    bottom->addSpacing(12);
    bottom->addLayout(facts, 1);
    bottom->addWidget(close, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);

    connect(m_buttonPick, &QPushButton::clicked, this, &CPreviewDlg::OnPickPicture);
    connect(m_comboMode, &QComboBox::currentIndexChanged, this, &CPreviewDlg::OnModeChanged);
    connect(m_buttonFit, &QPushButton::clicked, this, &CPreviewDlg::OnFit);
    connect(m_buttonActual, &QPushButton::clicked, this, &CPreviewDlg::OnActualSize);
    connect(m_editQuality, &QSpinBox::valueChanged, this, &CPreviewDlg::OnQualityChanged);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_view, &CCompareView::tilesWanted, this, &CPreviewDlg::OnTilesWanted);

    // At most 1000 × 720, and no more than nine tenths of the available screen: with 1024 × 768
    // available the dialog opens at 921 × 691.
    const QRect screen =
        (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    resize(std::min(1000, screen.width() * 9 / 10), std::min(720, screen.height() * 9 / 10));
    // Comes last because it writes to the labels and the view, which must exist by then.
    StartComposing();
}

// A job that is still running when the preview closes is told to stop and
// left to end on its own thread.
CPreviewDlg::~CPreviewDlg() {
    StopComposing();
}

// The word is set before the dialog lets go of it; the job holds its own share, so it can still
// read the word afterwards. Tiles are stopped too, as they belong to the composed file.
// m_generation is not raised here: of the two callers, StartComposing raises it itself and the
// destructor ends the dialog.
void CPreviewDlg::StopComposing() {
    if (m_jobStop) m_jobStop->store(DecodeOptions::kStopRequested);
    m_jobStop.reset();
    StopTiles();
}

// The stop word alone is not enough, since a finished job may already have queued its tiles.
// Raising the number makes that queued call return without effect.
void CPreviewDlg::StopTiles() {
    if (m_tileStop) m_tileStop->store(DecodeOptions::kStopRequested);
    m_tileStop.reset();
    ++m_tileGeneration;  // a tile on its way is dropped
}

void CPreviewDlg::StartComposing() {
    StopComposing();
    // From here until OnComposed, IsComposed() is false and OnTilesWanted ignores requests. A tile
    // job still running holds its own share of the old file, so the bytes it reads stay alive.
    m_preview.reset();
    m_staticPicture->setText(QFileInfo(m_strPicture).fileName());
    m_staticSource->setText(TrQ("계산하는 중..."));
    m_staticResult->clear();
    m_view->SetPictures(QImage(), QImage());
    const std::string path = m_strPicture.toUtf8().toStdString();
    // Each job gets a new word, starting at 0 for "carry on". Reusing one word would either stop
    // the new job at once or revive the old one.
    m_jobStop = std::make_shared<std::atomic<int>>(0);
    const unsigned generation = ++m_generation;
    // One picture serves the fitted view and 100 %: the whole picture, or
    // for one beyond kMaxDisplayPixels the largest scale within it.
    const QSize cover = kWholePicture;
    // The job owns copies of all it uses and touches nothing of the dialog:
    // its result comes back as a call on the user-interface thread, made
    // only while the dialog still exists.
    QPointer<CPreviewDlg> dialog(this);
    std::thread([dialog, settings = m_settings, rotation = m_rotation, path, cover,
                 stop = m_jobStop, generation] {
        auto composed = std::make_shared<Composed>();
        composed->preview = ComposePreview(settings, rotation, path, stop.get());
        QString reason;
        // Depends on the source bytes and not on preview.ok, so a picture that could be read but
        // not processed is still shown on its side.
        if (stop->load() == 0 && !composed->preview.sourceBytes.empty()) {
            DisplayedPicture shown =
                DisplayPicture(composed->preview.sourceBytes, cover, stop.get(), reason);
            composed->source = std::move(shown.image);
            composed->sourceFull = shown.fullSize;
        }
        if (stop->load() == 0 && composed->preview.ok) {
            DisplayedPicture shown =
                DisplayPicture(composed->preview.resultBytes, cover, stop.get(), reason);
            composed->result = std::move(shown.image);
            composed->resultFull = shown.fullSize;
        }
        // Posted even when the job was stopped; the generation check in OnComposed discards it.
        // The receiver is qApp because the dialog may be gone by now, and the pointer is tested
        // inside the call, on the thread where the dialog lives.
        QMetaObject::invokeMethod(
            qApp,
            [dialog, generation, composed] {
                if (dialog) dialog->OnComposed(generation, composed);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Changes only the dialog's own copy of the settings, not those the caller passed in.
void CPreviewDlg::OnQualityChanged() {
    m_settings.m_nQuality = static_cast<unsigned>(m_editQuality->value());
    StartComposing();
}

void CPreviewDlg::OnComposed(unsigned generation, std::shared_ptr<Composed> done) {
    if (generation != m_generation) return;  // a picture or quality since
    m_jobStop.reset();
    // Shares ownership of the whole Composed while pointing at its preview, so the file's bytes
    // are not copied. The two display pictures stay alive with it as long as the dialog or a tile
    // job holds this pointer.
    m_preview = std::shared_ptr<PreviewResult>(done, &done->preview);
    const PreviewResult& result = *m_preview;
    const FileFacts& facts = result.facts;
    m_staticSource->setText(PictureLine(TrNoop("원본: %1 × %2 픽셀, %3 (%4 바이트)"),
                                        facts.decodedWidth, facts.decodedHeight,
                                        facts.sourceBytes));
    if (!result.ok) {
        m_staticResult->setText(
            TrQ("결과: 처리할 수 없습니다: %1").arg(QString::fromUtf8(result.reason.c_str())));
        m_view->SetPictures(done->source, QImage(), done->sourceFull);
    } else {
        QString line = PictureLine(TrNoop("결과: %1 × %2 픽셀, %3 (%4 바이트)"), facts.finalWidth,
                                   facts.finalHeight, result.resultBytes.size());
        // The chosen quality is named only when probes were made. A negative ssim leaves its part
        // out; otherwise it has four decimals, so 0.98768 reads 0.9877.
        if (facts.probes > 0) {
            line += TrQ(" - 고른 품질 %1").arg(facts.quality);
            if (facts.ssim >= 0) line += QStringLiteral(", SSIM %1").arg(facts.ssim, 0, 'f', 4);
            if (facts.targetMissed) line += TrQ(" (목표에 못 미침)");
        }
        if (facts.keptSource) line += TrQ(" - 원본 그대로");
        m_staticResult->setText(line);
        m_view->SetPictures(done->source, done->result, done->sourceFull, done->resultFull);
    }
    // Emitted last, so a receiver finds Result(), the labels and the view already up to date.
    emit composed();
}

void CPreviewDlg::OnTilesWanted(const QRect& source, const QRect& result) {
    if (!m_preview) return;
    // Must precede the new stop word, or it would stop the job about to start. It also raises
    // m_tileGeneration, which is why the number is only read below, unlike in StartComposing.
    StopTiles();
    m_tileStop = std::make_shared<std::atomic<int>>(0);
    const unsigned generation = m_tileGeneration;
    // The job shares the composed file, which nothing changes any more.
    QPointer<CPreviewDlg> dialog(this);
    std::thread([dialog, preview = std::shared_ptr<const PreviewResult>(m_preview), source, result,
                 stop = m_tileStop, generation] {
        QString reason;
        QImage sourceTile, resultTile;
        // An empty rectangle means nothing is wanted of that picture; its tile stays a null image.
        if (!source.isEmpty())
            sourceTile = DisplayRegion(preview->sourceBytes, source, stop.get(), reason);
        if (stop->load() == 0 && preview->ok && !result.isEmpty())
            resultTile = DisplayRegion(preview->resultBytes, result, stop.get(), reason);
        QMetaObject::invokeMethod(
            qApp,
            [dialog, generation, source, sourceTile, result, resultTile] {
                // The dialog is tested first because the current number is read through it. A
                // mismatch means a newer request or another picture has taken over, and m_tileStop
                // then no longer belongs to this job.
                if (!dialog || generation != dialog->m_tileGeneration) return;
                dialog->m_tileStop.reset();
                dialog->m_view->SetTiles(source, sourceTile, result, resultTile);
                emit dialog->tilesShown();
            },
            Qt::QueuedConnection);
    }).detach();
}

void CPreviewDlg::OnPickPicture() {
    const QString folder = QFileInfo(m_strPicture).absolutePath();
    // Both cases of the suffixes are listed because some file choosers match patterns by case.
    // Cancelling returns an empty path and leaves the present picture and any running job alone.
    const QString picked = QFileDialog::getOpenFileName(
        this, QString(), folder, TrQ("JPEG 사진") + QStringLiteral(" (*.jpg *.jpeg *.JPG *.JPEG)"));
    if (picked.isEmpty()) return;
    m_strPicture = picked;
    StartComposing();
}

// The cast relies on the box's items standing in the order of the enum.
void CPreviewDlg::OnModeChanged(int index) {
    m_view->SetMode(static_cast<CCompareView::Mode>(index));
}

void CPreviewDlg::OnFit() {
    m_buttonFit->setChecked(true);
    m_buttonActual->setChecked(false);
    m_view->SetFit(true);
}

void CPreviewDlg::OnActualSize() {
    m_buttonFit->setChecked(false);
    m_buttonActual->setChecked(true);
    m_view->SetFit(false);
}

}  // namespace korvane
