#include "ui/KorvaneDlg.h"

#include "KorvaneVersion.h"

#include "batch/FolderChecks.h"
#include "batch/PreviewJob.h"
#include "batch/QualityTarget.h"
#include "fileio/FolderIdentity.h"
#include "fileio/Paths.h"

#include "ui/AboutDlg.h"
#include "ui/AppIcon.h"
#include "ui/DataExchange.h"
#include "ui/DialogUnits.h"
#include "ui/FolderEdit.h"
#include "ui/FolderPicker.h"
#include "ui/MessageBox.h"
#include "ui/PreviewDlg.h"
#include "ui/Resource.h"
#include "ui/ResultListDlg.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

namespace {

const char* const kStartCaption = TrNoop("작업시작!");
const char* const kStopCaption = TrNoop("작업중지!");
const char* const kThreadCreationError = TrNoop("쓰레드 생성 오류!");
const char* const kInPlaceQuestion = TrNoop(
    "결과 폴더가 원본 폴더와 같습니다. 원본 파일이 다시 압축된 파일로 바뀌며, "
    "되돌릴 수 없습니다. 계속하시겠습니까?");
// The context-menu entry that stands for the window menu's about entry.
const char* const kAboutMenuText = TrNoop("Korvane 정보(&A)...");
// The rotation list's fifth entry (RotateAuto); the other four are the same
// in every language.
const char* const kAutoRotationText = TrNoop("자동(Exif)");

const char* const kMakeResultQuestion = TrNoop("결과 폴더가 없습니다:\n%1\n새로 만들까요?");
const char* const kNoSourceFolder = TrNoop("원본 폴더를 지정하십시오.");
const char* const kNoResultFolder = TrNoop("결과 폴더를 지정하십시오.");
const char* const kNoPicture = TrNoop("미리 볼 JPEG 파일이 원본 폴더에 없습니다.");
const char* const kOptionsClosed = TrNoop("옵션 ▾");
const char* const kOptionsOpen = TrNoop("옵션 ▴");

// The template's height, and the height with the options below it.
constexpr int kTemplateHeight = 87;
constexpr int kOptionsHeight = 63;
// While a run lasts the bar leaves room on its right for the progress text.
constexpr int kRunningBarWidth = 173;
constexpr int kProgressTextX = 184;
constexpr int kProgressTextWidth = 151;
constexpr int kProgressRefreshMs = 250;

// The quality field takes what the command line takes.
constexpr unsigned kMinQuality = kLowestQuality;
constexpr unsigned kMaxQuality = kHighestQuality;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// The width the combo box needs to show its longest item whole, with this
// style's arrow and frame.
int NeededComboWidth(const QComboBox* combo) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = QRect(QPoint(0, 0), combo->size());
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    int longest = 0;
    for (int i = 0; i < combo->count(); ++i)
        longest = std::max(longest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    // The label is drawn one pixel in from each side of the field.
    return combo->width() - field.width() + longest + 2;
}

void TagControl(QWidget* widget, int id, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty("controlId", id);
}

}  // namespace

CKorvaneDlg::CKorvaneDlg(QWidget* parent) : QDialog(parent), m_hIcon(AppIcon()) {
    setObjectName(QStringLiteral("IDD_KORVANE_DIALOG"));
    // A window of its own (with a taskbar entry), minimisable, not resizable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Korvane v" KORVANE_VERSION_SHORT));
    setFont(DialogFont());
    CreateControls();

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &CKorvaneDlg::OnHelpInfo);

    OnInitDialog();
}

CKorvaneDlg::~CKorvaneDlg() = default;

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
    // Positions in the panel, in dialog units from the window's top.
    auto place = [&](QWidget* widget, int id, const char* name, int x, int y, int w, int h) {
        TagControl(widget, id, name);
        widget->setGeometry(units.ToPixels(x, y - kTemplateHeight, w, h));
    };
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
    auto place = [&](QWidget* widget, int id, const char* name, int x, int y, int w, int h) {
        TagControl(widget, id, name);
        widget->setGeometry(units.ToPixels(x, y - kTemplateHeight, w, h));
    };
    m_checkLossless = new QCheckBox(TrQ("무손실 (픽셀 그대로)"), m_panelOptions);
    place(m_checkLossless, IDC_LOSSLESS, "IDC_LOSSLESS", 12, 124, 96, 10);
    m_checkProgressive = new QCheckBox(TrQ("프로그레시브"), m_panelOptions);
    place(m_checkProgressive, IDC_PROGRESSIVE, "IDC_PROGRESSIVE", 112, 124, 70, 10);
    m_checkTrim = new QCheckBox(TrQ("회전할 때 가장자리 잘라 내기"), m_panelOptions);
    place(m_checkTrim, IDC_TRIM, "IDC_TRIM", 186, 124, 130, 10);
    m_checkTrim->setEnabled(false);
    connect(m_checkLossless, &QCheckBox::clicked, this, &CKorvaneDlg::OnLosslessCheck);
}

void CKorvaneDlg::EnableCodingFields(bool idle) {
    m_editQuality->setEnabled(idle && !m_bLossless);
    m_checkResize->setEnabled(idle && !m_bLossless);
    m_editSize->setEnabled(idle && m_bResize && !m_bLossless);
    m_checkLossless->setEnabled(idle);
    m_checkProgressive->setEnabled(idle);
    m_checkTrim->setEnabled(idle && m_bLossless);
    EnableQualityFields(idle);
}

void CKorvaneDlg::OnLosslessCheck() {
    UpdateData(true);
    EnableCodingFields(true);
}

void CKorvaneDlg::ShowOptions(bool shown) {
    m_bOptionsShown = shown;
    const CDialogUnits units(font());
    const int height = kTemplateHeight + (shown ? kOptionsHeight : 0);
    setFixedSize(units.ToPixelsX(342), units.ToPixelsY(height));
    m_panelOptions->setVisible(shown);
    m_buttonOptions->setText(TrQ(shown ? kOptionsOpen : kOptionsClosed));
}

void CKorvaneDlg::OnOptions() {
    ShowOptions(!m_bOptionsShown);
    if (m_pSettings) m_pSettings->setValue("optionsShown", m_bOptionsShown);
}

void CKorvaneDlg::OnInitDialog() {
    // In the order of the Rotation values, which are the entries' indices.
    m_comboRotation->addItems({QStringLiteral("0deg"), QStringLiteral("CW"),
                               QStringLiteral("180deg"), QStringLiteral("CCW"),
                               TrQ(kAutoRotationText)});
    // This style's arrow takes more room than the template allowed for, so
    // the list may grow to the right, never past the subfolder box.
    const int needed = NeededComboWidth(m_comboRotation);
    const int room = m_checkSubfolders->x() - m_comboRotation->x() - 2;
    if (needed > m_comboRotation->width())
        m_comboRotation->resize(std::min(needed, room), m_comboRotation->height());
    UpdateData(false);
    setWindowIcon(m_hIcon);
    m_editSource->m_bAcceptFolders = true;
    m_editResult->m_bAcceptFolders = true;
    m_jobState = Idle;
    m_comboRotation->setCurrentIndex(RotateNone);
    m_editSource->setFocus();
}

bool CKorvaneDlg::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return !exchange.Failed();
}

void CKorvaneDlg::SetFolders(const QString& source, const QString& result) {
    m_strSourceFolder = ToUtf8(source);
    m_strResultFolder = ToUtf8(result);
    UpdateData(false);
}

void CKorvaneDlg::DoDataExchange(CDataExchange* pDX) {
    // The rotation list, the progress bar and the size field are members
    // from the start: there is nothing to attach.
    DDX_Text(pDX, m_editSource, m_strSourceFolder);
    DDX_Text(pDX, m_editQuality, m_nQuality);
    // A lossless run has no quality: its greyed field is not checked.
    if (!m_checkLossless || !m_checkLossless->isChecked())
        DDV_MinMaxUInt(pDX, m_nQuality, kMinQuality, kMaxQuality);
    DDX_Text(pDX, m_editResult, m_strResultFolder);
    DDX_Text(pDX, m_editSize, m_nSizeLimit);
    DDX_Check(pDX, m_checkResize, m_bResize);
    // The two folder fields are members from the start as well.
    DDX_Check(pDX, m_checkSubfolders, m_bSubfolders);
    // The options below the template.
    int metadata = static_cast<int>(m_metadata);
    DDX_CBIndex(pDX, m_comboMetadata, metadata);
    if (pDX->m_bSaveAndValidate)
        m_metadata = static_cast<MetadataPolicy>(std::clamp(metadata, 0, 2));
    DDX_Check(pDX, m_checkNoGps, m_bNoGps);
    DDX_Check(pDX, m_checkNoEnlarge, m_bNoEnlarge);
    DDX_Check(pDX, m_checkSkipExisting, m_bSkipExisting);
    DDX_Check(pDX, m_checkLossless, m_bLossless);
    DDX_Check(pDX, m_checkProgressive, m_bProgressive);
    DDX_Check(pDX, m_checkTrim, m_bTrim);
    ExchangeQualityTarget(pDX);
}

void CKorvaneDlg::ExchangeQualityTarget(CDataExchange* pDX) {
    DDX_CBIndex(pDX, m_comboQualityGoal, m_nQualityGoal);
    DDX_Text(pDX, m_editQualityTarget, m_strQualityTarget);
    if (!pDX->m_bSaveAndValidate) {
        DDX_Text(pDX, m_editQualityRange, m_strQualityRange);
        OnQualityGoal();
        return;
    }
    QualityTarget target;
    // The lossless mode has no quality to choose.
    target.goal = m_bLossless ? QualityGoal::Fixed
                              : static_cast<QualityGoal>(std::clamp(m_nQualityGoal, 0, 2));
    const std::string value = TrimWhiteSpace(m_strQualityTarget);
    if (target.goal == QualityGoal::MaxSize && !ParseSizeValue(value, target.maxBytes)) {
        pDX->Fail(TrQ("최대 크기는 바이트 수라야 합니다 (예: 500k, 2M)."));
        return;
    }
    if (target.goal == QualityGoal::Ssim && !ParseSsimValue(value, target.minSsim)) {
        pDX->Fail(TrQ("화질 목표는 0보다 크고 1 이하인 SSIM이라야 합니다 (예: 0.95)."));
        return;
    }
    DDX_Text(pDX, m_editQualityRange, m_strQualityRange);
    if (target.Searches() &&
        !ParseQualityRange(TrimWhiteSpace(m_strQualityRange), target.rangeMin, target.rangeMax)) {
        pDX->Fail(TrQ("품질 범위는 MIN-MAX (1 <= MIN <= MAX <= 100)라야 합니다."));
        return;
    }
    m_target = target;
}

void CKorvaneDlg::OnQualityGoal() {
    EnableQualityFields(m_jobState.load() == Idle);
}

// The size or SSIM and the range only mean something with a target, and
// the lossless mode has no quality to choose.
void CKorvaneDlg::EnableQualityFields(bool idle) {
    const bool choosable = idle && !m_checkLossless->isChecked();
    const bool searches = m_comboQualityGoal->currentIndex() > 0;
    m_comboQualityGoal->setEnabled(choosable);
    m_editQualityTarget->setEnabled(choosable && searches);
    m_editQualityRange->setEnabled(choosable && searches);
    m_editQualityTarget->setPlaceholderText(
        m_comboQualityGoal->currentIndex() == 1 ? QStringLiteral("500k") : QStringLiteral("0.95"));
}

template <typename Call>
void CKorvaneDlg::RunOnUiThread(Call call) {
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
}

void CKorvaneDlg::OnStart() {
    if (m_jobState.load() != Idle) {
        m_jobState = StopRequested;
        return;
    }
    if (!UpdateData(true)) return;
    if (!FolderFieldsFilled()) return;
    if (!CheckFoldersFirst()) return;
    if (IsSameFolder(m_strSourceFolder, m_strResultFolder) &&
        !AskYesNo(this, TrQ(kInPlaceQuestion)))
        return;
    if (m_pSettings) StoreSettings(*m_pSettings);
    m_failures.clear();
    m_notices.clear();
    m_failureList.clear();
    m_results.clear();
    m_runProgress = RunProgress();
    m_runClock.start();
    SetControlsIdle(false);
    // The worker stores Running as its first step; storing it here as well
    // means a second press before that step can only ask for a stop, never
    // start a second worker.
    m_jobState = Running;
    try {
        StartWorker();
    } catch (const std::system_error&) {
        m_jobState = Idle;
        ShowMessage(Tr(kThreadCreationError));
        SetControlsIdle(true);
    }
}

bool CKorvaneDlg::CheckFoldersFirst() {
    std::string error;
    // The dialog asks its own question about a run in place.
    FolderCheck check = CheckRunFolders(m_strSourceFolder, m_strResultFolder, true, error);
    if (check == FolderCheck::ResultMissing) {
        const QString folder = FromUtf8(TrimWhiteSpace(m_strResultFolder));
        if (!AskYesNo(this, TrQ(kMakeResultQuestion).arg(folder))) return false;
        if (!MakeResultFolder(m_strResultFolder, error)) {
            ShowMessageBox(this, FromUtf8(error));
            return false;
        }
        check = CheckRunFolders(m_strSourceFolder, m_strResultFolder, true, error);
    }
    if (check == FolderCheck::Ok) return true;
    ShowMessageBox(this, FromUtf8(error));
    return false;
}

// An empty folder field is named, and the focus goes there.
bool CKorvaneDlg::FolderFieldsFilled() {
    const struct {
        const std::string& folder;
        CFolderEdit* edit;
        const char* message;
    } fields[] = {
        {m_strSourceFolder, m_editSource, kNoSourceFolder},
        {m_strResultFolder, m_editResult, kNoResultFolder},
    };
    for (const auto& field : fields) {
        if (!TrimWhiteSpace(field.folder).empty()) continue;
        ShowMessageBox(this, TrQ(field.message));
        field.edit->setFocus();
        field.edit->selectAll();
        return false;
    }
    return true;
}

void CKorvaneDlg::StartWorker() {
    std::thread(&CKorvaneDlg::BatchThreadProc, this).detach();
}

unsigned CKorvaneDlg::BatchThreadProc(CKorvaneDlg* dialog) {
    dialog->RunBatch();
    return 0;
}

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
            m_progress->setGeometry(units.ToPixels(7, 80, 328, 6));
            delete m_staticProgress;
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
            m_staticProgress->show();
        }
    });
}

QString CKorvaneDlg::ProgressLine() const {
    return m_staticProgress ? m_staticProgress->text() : QString();
}

void CKorvaneDlg::UpdateProgressText() {
    if (!m_staticProgress) return;
    m_staticProgress->setText(ProgressText(m_runProgress, m_runClock.elapsed()));
}

void CKorvaneDlg::OnResizeCheck() {
    UpdateData(true);
    m_editSize->setEnabled(m_bResize);
}

void CKorvaneDlg::OnBrowseSource() {
    // A field that fails its check has had its message; no chooser then.
    if (!UpdateData(true)) return;
    const QString folder = BrowseForFolder(this, FromUtf8(m_strSourceFolder));
    if (!folder.isEmpty()) m_strSourceFolder = ToUtf8(folder);
    UpdateData(false);
}

void CKorvaneDlg::OnBrowseResult() {
    if (!UpdateData(true)) return;
    const std::string& start = m_strResultFolder.empty() ? m_strSourceFolder : m_strResultFolder;
    const QString folder = BrowseForFolder(this, FromUtf8(start));
    if (!folder.isEmpty()) m_strResultFolder = ToUtf8(folder);
    UpdateData(false);
}

void CKorvaneDlg::OnHelpInfo() {
    OnAboutBox();
}

void CKorvaneDlg::OnAboutBox() {
    CAboutDlg about(this);
    about.exec();
}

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
        m_runProgress.filesTotal = upper;
        UpdateProgressText();
        m_progressTimer.start();
    });
}

// The success count stays the summary's; the bar shows the files that ended.
void CKorvaneDlg::SetProgressPos(int) {}

void CKorvaneDlg::ReportProgress(const RunProgress& progress) {
    RunOnUiThread([this, progress] {
        m_runProgress = progress;
        m_progress->setValue(std::min(progress.filesEnded, m_progress->maximum()));
    });
}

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
        UpdateProgressText();
        m_progressTimer.stop();
        // The summary of a run: its figures, and its failures as a table.
        QList<SummaryButton> buttons;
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

void CKorvaneDlg::ShowResultList(QWidget* parent) {
    CResultListDlg list(m_results, parent);
    connect(&list, &CResultListDlg::openResultFolder, this, &CKorvaneDlg::OpenResultFolder);
    list.exec();
}

// Through the desktop's file manager (xdg-open on Linux desktops).
void CKorvaneDlg::OpenResultFolder() {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(FromUtf8(WithoutTrailingSlashes(TrimWhiteSpace(m_strResultFolder)))));
}

void CKorvaneDlg::FileRecorded(const FileRecord& record) {
    RunOnUiThread([this, &record] { m_results.append(ResultOf(record)); });
}

void CKorvaneDlg::ReportFailure(const std::string& path, const std::string& reason) {
    RunOnUiThread([this, &path, &reason] {
        const QString full = FromUtf8(path);
        m_failures.append(full + QStringLiteral(": ") + FromUtf8(reason));
        // Shown below the source folder, where it lies there.
        const QString root = FromUtf8(WithOneTrailingSlash(TrimWhiteSpace(m_strSourceFolder)));
        const QString shown = full.startsWith(root) ? full.mid(root.size()) : full;
        m_failureList.append({shown, FromUtf8(reason)});
    });
}

void CKorvaneDlg::ShowNotice(const std::string& text) {
    RunOnUiThread([this, &text] { m_notices.append(FromUtf8(text)); });
}

void CKorvaneDlg::keyPressEvent(QKeyEvent* event) {
    // Escape never closes the dialog, idle or running.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CKorvaneDlg::MayClose() const {
    // The worker uses this object until its last step.
    return m_jobState.load() == Idle && m_buttonClose->isEnabled();
}

void CKorvaneDlg::closeEvent(QCloseEvent* event) {
    if (!MayClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CKorvaneDlg::reject() {
    if (MayClose()) QDialog::reject();
}

void CKorvaneDlg::SetSettingsStore(QSettings* store) {
    m_pSettings = store;
    if (store) RestoreSettings(*store);
}

void CKorvaneDlg::RestoreSettings(QSettings& store) {
    m_strSourceFolder = ToUtf8(store.value("sourceFolder").toString());
    m_strResultFolder = ToUtf8(store.value("resultFolder").toString());
    const unsigned quality = store.value("quality", kDefaultQuality).toUInt();
    m_nQuality = quality >= kMinQuality && quality <= kMaxQuality ? quality : kDefaultQuality;
    m_bResize = store.value("resize", false).toBool();
    m_nSizeLimit = store.value("sizeLimit", kDefaultSizeLimit).toUInt();
    m_bSubfolders = store.value("subfolders", false).toBool();
    m_metadata = static_cast<MetadataPolicy>(std::clamp(store.value("metadata", 0).toInt(), 0, 2));
    m_bNoGps = store.value("noGps", false).toBool();
    m_bNoEnlarge = store.value("noEnlarge", false).toBool();
    m_bSkipExisting = store.value("skipExisting", false).toBool();
    m_nQualityGoal = std::clamp(store.value("qualityGoal", 0).toInt(), 0, 2);
    m_strQualityTarget = ToUtf8(store.value("qualityTarget").toString());
    m_strQualityRange = ToUtf8(
        store.value("qualityRange", FromUtf8(QualityRangeText(kDefaultRangeMin, kDefaultRangeMax)))
            .toString());
    m_bLossless = store.value("lossless", false).toBool();
    m_bProgressive = store.value("progressive", false).toBool();
    m_bTrim = store.value("trim", false).toBool();
    UpdateData(false);
    const int rotation = store.value("rotation", int(RotateNone)).toInt();
    m_comboRotation->setCurrentIndex(
        rotation >= 0 && rotation < m_comboRotation->count() ? rotation : int(RotateNone));
    EnableCodingFields(true);
    // Options that are on are never hidden at a start.
    const bool anyOption = m_metadata != MetadataPolicy::Exif || m_bNoGps || m_bNoEnlarge ||
                           m_bSkipExisting || m_bLossless || m_bProgressive || m_nQualityGoal != 0;
    ShowOptions(store.value("optionsShown", false).toBool() || anyOption);
}

void CKorvaneDlg::StoreSettings(QSettings& store) {
    store.setValue("sourceFolder", FromUtf8(m_strSourceFolder));
    store.setValue("resultFolder", FromUtf8(m_strResultFolder));
    store.setValue("quality", m_nQuality);
    store.setValue("resize", m_bResize);
    store.setValue("sizeLimit", m_nSizeLimit);
    store.setValue("rotation", m_comboRotation->currentIndex());
    store.setValue("subfolders", m_bSubfolders);
    store.setValue("metadata", static_cast<int>(m_metadata));
    store.setValue("noGps", m_bNoGps);
    store.setValue("noEnlarge", m_bNoEnlarge);
    store.setValue("skipExisting", m_bSkipExisting);
    store.setValue("qualityGoal", m_nQualityGoal);
    store.setValue("qualityTarget", FromUtf8(m_strQualityTarget));
    store.setValue("qualityRange", FromUtf8(m_strQualityRange));
    store.setValue("lossless", m_bLossless);
    store.setValue("progressive", m_bProgressive);
    store.setValue("trim", m_bTrim);
    store.setValue("optionsShown", m_bOptionsShown);
    store.sync();
}

void CKorvaneDlg::OnPreview() {
    if (!UpdateData(true)) return;
    QString path = m_strPreviewFile;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        path = FromUtf8(FirstJpegFile(TrimWhiteSpace(m_strSourceFolder), m_bSubfolders));
    if (path.isEmpty()) {
        ShowMessageBox(this, TrQ(kNoPicture));
        return;
    }
    CPreviewDlg preview(*this, m_comboRotation->currentIndex(), path, this);
    preview.exec();
    m_strPreviewFile = preview.PicturePath();
}

void CKorvaneDlg::dragEnterEvent(QDragEnterEvent* event) {
    // A JPEG file dropped on the dialog (beside the folder fields) is shown
    // in the preview.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile() &&
        IsJpegName(ToUtf8(urls.first().toLocalFile())) && m_jobState.load() == Idle)
        event->acceptProposedAction();
}

void CKorvaneDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    m_strPreviewFile = urls.first().toLocalFile();
    // After the drop has ended: the preview has its own event loop.
    QTimer::singleShot(0, this, &CKorvaneDlg::OnPreview);
}

void CKorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("systemMenu"));
    QAction* about = menu.addAction(TrQ(kAboutMenuText));
    about->setData(IDM_ABOUTBOX);
    if (menu.exec(event->globalPos()) == about) OnAboutBox();
}

}  // namespace korvane
