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
#include "ui/KorvaneDlgParts.h"
#include "ui/MessageBox.h"
#include "ui/PreviewDlg.h"
#include "ui/Resource.h"
#include "ui/ResultListDlg.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QUrl>

#include <algorithm>
#include <system_error>

namespace korvane {

using namespace dialog_parts;

namespace {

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

// Through the desktop's file manager (xdg-open on Linux desktops).
void CKorvaneDlg::OpenResultFolder() {
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(FromUtf8(WithoutTrailingSlashes(TrimWhiteSpace(m_strResultFolder)))));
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
