#include "ui/KorvaneDlg.h"

#include "KorvaneVersion.h"

#include "fileio/FolderIdentity.h"

#include "ui/AboutDlg.h"
#include "ui/AppIcon.h"
#include "ui/DataExchange.h"
#include "ui/DialogUnits.h"
#include "ui/FolderEdit.h"
#include "ui/FolderPicker.h"
#include "ui/MessageBox.h"
#include "ui/Resource.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyleOptionComboBox>
#include <QThread>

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

constexpr unsigned kMinQuality = 1;
constexpr unsigned kMaxQuality = 100;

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
    DDV_MinMaxUInt(pDX, m_nQuality, kMinQuality, kMaxQuality);
    DDX_Text(pDX, m_editResult, m_strResultFolder);
    DDX_Text(pDX, m_editSize, m_nSizeLimit);
    DDX_Check(pDX, m_checkResize, m_bResize);
    // The two folder fields are members from the start as well.
    DDX_Check(pDX, m_checkSubfolders, m_bSubfolders);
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
    if (IsSameFolder(m_strSourceFolder, m_strResultFolder) &&
        !AskYesNo(this, TrQ(kInPlaceQuestion)))
        return;
    m_failures.clear();
    m_notices.clear();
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
        m_editSize->setEnabled(idle && m_bResize);
        m_editQuality->setEnabled(idle);
        m_checkResize->setEnabled(idle);
        m_checkSubfolders->setEnabled(idle);
        m_buttonBrowseSource->setEnabled(idle);
        m_buttonBrowseResult->setEnabled(idle);
        m_buttonClose->setEnabled(idle);
        m_buttonStart->setText(TrQ(idle ? kStartCaption : kStopCaption));
        m_progress->setVisible(!idle);
        m_comboRotation->setEnabled(idle);
    });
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
    RunOnUiThread([this, upper] { m_progress->setRange(0, upper > 0 ? upper : 1); });
}

void CKorvaneDlg::SetProgressPos(int position) {
    RunOnUiThread([this, position] { m_progress->setValue(position); });
}

void CKorvaneDlg::ShowMessage(const std::string& text) {
    RunOnUiThread([this, &text] {
        ShowMessageBox(this, FromUtf8(text), m_notices.join(QLatin1Char('\n')),
                       m_failures.join(QLatin1Char('\n')));
    });
}

void CKorvaneDlg::ReportFailure(const std::string& path, const std::string& reason) {
    RunOnUiThread([this, &path, &reason] {
        m_failures.append(FromUtf8(path) + QStringLiteral(": ") + FromUtf8(reason));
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

void CKorvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("systemMenu"));
    QAction* about = menu.addAction(TrQ(kAboutMenuText));
    about->setData(IDM_ABOUTBOX);
    if (menu.exec(event->globalPos()) == about) OnAboutBox();
}

}  // namespace korvane
