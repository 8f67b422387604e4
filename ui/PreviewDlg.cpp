#include "ui/PreviewDlg.h"

#include "ui/CompareView.h"
#include "ui/DialogUnits.h"
#include "ui/Resource.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Decoded for the screen as a viewer shows it, its Orientation tag applied.
QImage ShownPicture(const std::vector<unsigned char>& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return reader.read();
}

QString PictureLine(const char* format, int width, int height, uint64_t bytes) {
    return TrQ(format).arg(width).arg(height).arg(SizeText(bytes), ByteCountText(bytes));
}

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
    m_staticPicture->setTextFormat(Qt::PlainText);
    m_buttonPick = new QPushButton(TrQ("다른 사진..."), this);
    Tag(m_buttonPick, 1101, "IDC_PICK_PICTURE");
    m_buttonPick->setAutoDefault(false);

    m_view = new CCompareView(this);
    m_view->setObjectName(QStringLiteral("compareView"));

    m_comboMode = new QComboBox(this);
    Tag(m_comboMode, 1102, "IDC_COMPARE_MODE");
    // In the order of CCompareView::Mode.
    m_comboMode->addItems({TrQ("나란히"), TrQ("나눔선")});
    m_comboMode->setCurrentIndex(static_cast<int>(CCompareView::Mode::Split));
    m_buttonFit = new QPushButton(TrQ("창에 맞춤"), this);
    Tag(m_buttonFit, 1103, "IDC_ZOOM_FIT");
    m_buttonActual = new QPushButton(QStringLiteral("100 %"), this);
    Tag(m_buttonActual, 1104, "IDC_ZOOM_100");
    for (QPushButton* button : {m_buttonFit, m_buttonActual}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
    }
    m_buttonFit->setChecked(true);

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
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    const QRect screen =
        (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    resize(std::min(1000, screen.width() * 9 / 10), std::min(720, screen.height() * 9 / 10));
    StartComposing();
}

CPreviewDlg::~CPreviewDlg() {
    if (m_worker.joinable()) m_worker.join();
}

void CPreviewDlg::StartComposing() {
    if (m_worker.joinable()) m_worker.join();
    m_preview.reset();
    m_buttonPick->setEnabled(false);
    m_staticPicture->setText(QFileInfo(m_strPicture).fileName());
    m_staticSource->setText(TrQ("계산하는 중..."));
    m_staticResult->clear();
    m_view->SetPictures(QImage(), QImage());
    const std::string path = m_strPicture.toUtf8().toStdString();
    // The worker touches nothing of the dialog; its result comes back as a
    // call on the user-interface thread, which the destructor waits for.
    m_worker = std::thread([this, path] {
        auto preview =
            std::make_shared<PreviewResult>(ComposePreview(m_settings, m_rotation, path));
        QMetaObject::invokeMethod(
            this, [this, preview] { OnComposed(preview); }, Qt::QueuedConnection);
    });
}

void CPreviewDlg::OnComposed(std::shared_ptr<PreviewResult> preview) {
    m_preview = std::move(preview);
    m_buttonPick->setEnabled(true);
    const PreviewResult& result = *m_preview;
    const FileFacts& facts = result.facts;
    m_staticSource->setText(PictureLine(TrNoop("원본: %1 × %2 픽셀, %3 (%4 바이트)"),
                                        facts.decodedWidth, facts.decodedHeight,
                                        facts.sourceBytes));
    if (!result.ok) {
        m_staticResult->setText(
            TrQ("결과: 처리할 수 없습니다: %1").arg(QString::fromUtf8(result.reason.c_str())));
        m_view->SetPictures(ShownPicture(result.sourceBytes), QImage());
    } else {
        QString line = PictureLine(TrNoop("결과: %1 × %2 픽셀, %3 (%4 바이트)"), facts.finalWidth,
                                   facts.finalHeight, result.resultBytes.size());
        if (facts.keptSource) line += TrQ(" - 원본 그대로");
        m_staticResult->setText(line);
        m_view->SetPictures(ShownPicture(result.sourceBytes), ShownPicture(result.resultBytes));
    }
    emit composed();
}

void CPreviewDlg::OnPickPicture() {
    const QString folder = QFileInfo(m_strPicture).absolutePath();
    const QString picked = QFileDialog::getOpenFileName(
        this, QString(), folder, TrQ("JPEG 사진") + QStringLiteral(" (*.jpg *.jpeg *.JPG *.JPEG)"));
    if (picked.isEmpty()) return;
    m_strPicture = picked;
    StartComposing();
}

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
