// The dialog's controls: the template's, in its order and at its places,
// and the options below it.
#include "ui/KorvaneDlg.h"

#include "ui/DialogUnits.h"
#include "ui/FolderEdit.h"
#include "ui/KorvaneDlgParts.h"
#include "ui/Resource.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <vector>

namespace korvane {

using namespace dialog_parts;

const char* const dialog_parts::kStartCaption = TrNoop("작업시작!");

namespace {

const char* const kOptionsClosed = TrNoop("옵션 ▾");
const char* const kOptionsOpen = TrNoop("옵션 ▴");

// The template's height, and the height with the options below it.
constexpr int kTemplateHeight = 87;
constexpr int kOptionsHeight = 63;
constexpr int kProgressRefreshMs = 250;

// Places a control of the options panel, whose position is given in dialog
// units from the window's top.
void PlaceInPanel(const CDialogUnits& units, QWidget* widget, int id, const char* name, int x,
                  int y, int w, int h) {
    TagControl(widget, id, name);
    widget->setGeometry(units.ToPixels(x, y - kTemplateHeight, w, h));
}

}  // namespace

void CKorvaneDlg::CreateControls() {
    const CDialogUnits units(font());
    setFixedSize(units.ToPixelsX(342), units.ToPixelsY(87));

    // Created in template order, which is also the tab order.
    std::vector<QWidget*> templateOrder;
    auto place = [&](QWidget* widget, int id, const char* name, int x, int y, int w, int h) {
        TagControl(widget, id, name);
        widget->setGeometry(units.ToPixels(x, y, w, h));
        templateOrder.push_back(widget);
    };
    auto makeLabel = [&](const char* text, int x, int y, int w, int h, const char* name) {
        auto* label = new QLabel(TrQ(text), this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        place(label, IDC_STATIC, name, x, y, w, h);
    };

    m_editSource = new CFolderEdit(this);
    place(m_editSource, IDC_SOURCE_FOLDER, "IDC_SOURCE_FOLDER", 44, 7, 258, 12);
    m_buttonBrowseSource = new QPushButton(TrQ("지정"), this);
    place(m_buttonBrowseSource, IDC_BROWSE_SOURCE, "IDC_BROWSE_SOURCE", 307, 7, 28, 12);
    m_editResult = new CFolderEdit(this);
    place(m_editResult, IDC_RESULT_FOLDER, "IDC_RESULT_FOLDER", 44, 25, 258, 12);
    m_buttonBrowseResult = new QPushButton(TrQ("지정"), this);
    place(m_buttonBrowseResult, IDC_BROWSE_RESULT, "IDC_BROWSE_RESULT", 307, 25, 28, 12);
    m_editQuality = new QLineEdit(this);
    place(m_editQuality, IDC_QUALITY, "IDC_QUALITY", 70, 57, 19, 12);
    m_checkResize = new QCheckBox(TrQ("해상도변경"), this);
    place(m_checkResize, IDC_RESIZE, "IDC_RESIZE", 96, 58, 48, 10);
    m_editSize = new QLineEdit(this);
    // Narrower than the original template's 32 units (still five digits), so
    // that the rotation list, moved 9 units to the left, shows "자동(Exif)".
    place(m_editSize, IDC_SIZE, "IDC_SIZE", 147, 57, 24, 12);
    m_editSize->setEnabled(false);
    m_comboRotation = new QComboBox(this);
    // The template's 45 units are the height with the list open; closed,
    // the box is as tall as the fields beside it. It stands 9 units left of
    // the original template's place and is 9 wider (37 there), for the
    // fifth entry.
    place(m_comboRotation, IDC_ROTATION, "IDC_ROTATION", 175, 57, 46, 12);
    m_checkSubfolders = new QCheckBox(TrQ("하위폴더"), this);
    place(m_checkSubfolders, IDC_SUBFOLDERS, "IDC_SUBFOLDERS", 227, 58, 39, 10);
    m_buttonStart = new QPushButton(TrQ(kStartCaption), this);
    place(m_buttonStart, IDC_START, "IDC_START", 272, 46, 36, 32);
    m_buttonStart->setDefault(true);
    m_buttonClose = new QPushButton(TrQ("닫기"), this);
    place(m_buttonClose, IDCANCEL, "IDCANCEL", 311, 46, 24, 32);
    makeLabel(TrNoop("저장품질:\n (1-100, 기본80)"), 12, 55, 58, 17, "qualityLabel");

    // Kept from the template; nothing ever shows or enables it.
    auto* ok = new QPushButton(TrQ("확인"), this);
    place(ok, IDOK, "IDOK", 179, 7, 20, 14);
    ok->setAutoDefault(false);
    ok->setEnabled(false);
    ok->setVisible(false);

    makeLabel(TrNoop("원본 폴더"), 7, 7, 31, 8, "sourceLabel");
    makeLabel(TrNoop("결과 폴더"), 7, 25, 31, 8, "resultLabel");
    auto* group = new QGroupBox(TrQ("저장 설정"), this);
    place(group, IDC_STATIC, "settingsGroup", 7, 42, 261, 36);
    m_progress = new QProgressBar(this);
    place(m_progress, IDC_PROGRESS, "IDC_PROGRESS", 7, 80, 328, 6);
    m_progress->setTextVisible(false);
    m_progress->setVisible(false);

    // The template's first control lies on top; in particular the group box
    // stays below the controls it frames and never takes their clicks.
    for (QWidget* widget : templateOrder)
        widget->lower();

    connect(m_buttonBrowseSource, &QPushButton::clicked, this, &CKorvaneDlg::OnBrowseSource);
    connect(m_buttonBrowseResult, &QPushButton::clicked, this, &CKorvaneDlg::OnBrowseResult);
    connect(m_buttonStart, &QPushButton::clicked, this, &CKorvaneDlg::OnStart);
    connect(m_checkResize, &QCheckBox::clicked, this, &CKorvaneDlg::OnResizeCheck);
    connect(m_buttonClose, &QPushButton::clicked, this, &CKorvaneDlg::reject);

    // The progress text exists only while a run lasts (see SetControlsIdle).
    m_progressTimer.setInterval(kProgressRefreshMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CKorvaneDlg::UpdateProgressText);

    CreateOptionControls();
}

// The controls beyond the template: a button on the settings frame's right
// end that shows a row of options below the template. They sit in
// containers of their own, so the template's controls keep their places and
// their tab order, and these follow them.
void CKorvaneDlg::CreateOptionControls() {
    const CDialogUnits units(font());
    auto* toggleArea = new QWidget(this);
    toggleArea->setObjectName(QStringLiteral("optionsToggleArea"));
    toggleArea->setGeometry(units.ToPixels(222, 40, 44, 11));
    m_buttonOptions = new QToolButton(toggleArea);
    TagControl(m_buttonOptions, IDC_OPTIONS, "IDC_OPTIONS");
    m_buttonOptions->setText(TrQ(kOptionsClosed));
    m_buttonOptions->setAutoRaise(true);
    m_buttonOptions->setFocusPolicy(Qt::TabFocus);
    // It covers the frame's line, as a title does.
    m_buttonOptions->setAutoFillBackground(true);
    m_buttonOptions->setGeometry(QRect(QPoint(0, 0), toggleArea->size()));
    connect(m_buttonOptions, &QToolButton::clicked, this, &CKorvaneDlg::OnOptions);

    m_panelOptions = new QWidget(this);
    m_panelOptions->setObjectName(QStringLiteral("optionsPanel"));
    m_panelOptions->setGeometry(units.ToPixels(0, kTemplateHeight, 342, kOptionsHeight));
    const auto place = std::bind_front(PlaceInPanel, std::cref(units));
    auto* group = new QGroupBox(TrQ("추가 설정"), m_panelOptions);
    place(group, IDC_STATIC, "optionsGroup", 7, 88, 328, 59);
    auto* label = new QLabel(TrQ("메타데이터:"), m_panelOptions);
    label->setTextFormat(Qt::PlainText);
    place(label, IDC_STATIC, "metadataLabel", 12, 101, 42, 8);
    m_comboMetadata = new QComboBox(m_panelOptions);
    // In the order of the MetadataPolicy values.
    m_comboMetadata->addItems({QStringLiteral("Exif"), TrQ("모두"), TrQ("없음")});
    place(m_comboMetadata, IDC_METADATA, "IDC_METADATA", 56, 99, 50, 12);
    label->setBuddy(m_comboMetadata);
    m_checkNoGps = new QCheckBox(TrQ("GPS 위치 빼기"), m_panelOptions);
    place(m_checkNoGps, IDC_NO_GPS, "IDC_NO_GPS", 112, 100, 100, 10);
    m_buttonPreview = new QPushButton(TrQ("미리 보기..."), m_panelOptions);
    place(m_buttonPreview, IDC_PREVIEW, "IDC_PREVIEW", 262, 98, 68, 14);
    m_buttonPreview->setAutoDefault(false);
    m_checkNoEnlarge = new QCheckBox(TrQ("작은 사진은 키우지 않기"), m_panelOptions);
    place(m_checkNoEnlarge, IDC_NO_ENLARGE, "IDC_NO_ENLARGE", 12, 112, 120, 10);
    m_checkSkipExisting = new QCheckBox(TrQ("이미 있는 결과 건너뛰기"), m_panelOptions);
    place(m_checkSkipExisting, IDC_SKIP_EXISTING, "IDC_SKIP_EXISTING", 136, 112, 120, 10);
    CreateLosslessControls(units);
    auto* goalLabel = new QLabel(TrQ("품질:"), m_panelOptions);
    goalLabel->setTextFormat(Qt::PlainText);
    place(goalLabel, IDC_STATIC, "qualityGoalLabel", 12, 137, 42, 8);
    m_comboQualityGoal = new QComboBox(m_panelOptions);
    // In the order of the QualityGoal values.
    m_comboQualityGoal->addItems({TrQ("고정 품질"), TrQ("최대 크기"), TrQ("화질 목표 (SSIM)")});
    place(m_comboQualityGoal, IDC_QUALITY_GOAL, "IDC_QUALITY_GOAL", 56, 135, 80, 12);
    goalLabel->setBuddy(m_comboQualityGoal);
    m_editQualityTarget = new QLineEdit(m_panelOptions);
    place(m_editQualityTarget, IDC_QUALITY_TARGET, "IDC_QUALITY_TARGET", 140, 135, 50, 12);
    auto* rangeLabel = new QLabel(TrQ("범위:"), m_panelOptions);
    rangeLabel->setTextFormat(Qt::PlainText);
    place(rangeLabel, IDC_STATIC, "qualityRangeLabel", 196, 137, 26, 8);
    m_editQualityRange = new QLineEdit(m_panelOptions);
    place(m_editQualityRange, IDC_QUALITY_RANGE, "IDC_QUALITY_RANGE", 224, 135, 40, 12);
    rangeLabel->setBuddy(m_editQualityRange);
    connect(m_comboQualityGoal, &QComboBox::currentIndexChanged, this, &CKorvaneDlg::OnQualityGoal);
    group->lower();
    m_panelOptions->setVisible(false);
    connect(m_buttonPreview, &QPushButton::clicked, this, &CKorvaneDlg::OnPreview);
    setAcceptDrops(true);
}

// One row of the options: lossless, progressive, trim.
void CKorvaneDlg::CreateLosslessControls(const CDialogUnits& units) {
    const auto place = std::bind_front(PlaceInPanel, std::cref(units));
    m_checkLossless = new QCheckBox(TrQ("무손실 (픽셀 그대로)"), m_panelOptions);
    place(m_checkLossless, IDC_LOSSLESS, "IDC_LOSSLESS", 12, 124, 96, 10);
    m_checkProgressive = new QCheckBox(TrQ("프로그레시브"), m_panelOptions);
    place(m_checkProgressive, IDC_PROGRESSIVE, "IDC_PROGRESSIVE", 112, 124, 70, 10);
    m_checkTrim = new QCheckBox(TrQ("회전할 때 가장자리 잘라 내기"), m_panelOptions);
    place(m_checkTrim, IDC_TRIM, "IDC_TRIM", 186, 124, 130, 10);
    m_checkTrim->setEnabled(false);
    connect(m_checkLossless, &QCheckBox::clicked, this, &CKorvaneDlg::OnLosslessCheck);
}

void CKorvaneDlg::ShowOptions(bool shown) {
    m_bOptionsShown = shown;
    const CDialogUnits units(font());
    const int height = kTemplateHeight + (shown ? kOptionsHeight : 0);
    setFixedSize(units.ToPixelsX(342), units.ToPixelsY(height));
    m_panelOptions->setVisible(shown);
    m_buttonOptions->setText(TrQ(shown ? kOptionsOpen : kOptionsClosed));
}

}  // namespace korvane
