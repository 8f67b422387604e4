/*
 * Shows a list of failures in a two-column table and copies its rows to the clipboard. The
 * constructor fills the table, fits the columns to their longest texts, turns on sorting and
 * derives the window size from the finished columns. The copy button and the key press caught by
 * the event filter both end in OnCopy, which takes its text from CopyText. Copying reads the table
 * itself, so it follows the current sorting and selection.
 */
#include "ui/FailureListDlg.h"

#include "ui/DialogUnits.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace korvane {

CFailureListDlg::CFailureListDlg(const QList<FailureEntry>& failures, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_FAILURE_LIST"));
    setWindowTitle(TrQ("처리하지 못한 파일"));
    // Set before units is built, because the unit sizes come from the dialog's current font.
    setFont(DialogFont());
    const CDialogUnits units(font());

    m_table = new QTableWidget(static_cast<int>(failures.size()), 2, this);
    m_table->setObjectName(QStringLiteral("IDC_FAILURE_TABLE"));
    m_table->setHorizontalHeaderLabels({TrQ("파일"), TrQ("이유")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->verticalHeader()->setVisible(false);
    // Every row measured, not only those the view would sample, so that no
    // path or reason is cut, however long the list.
    const QFontMetrics metrics(m_table->font());
    int widths[2] = {0, 0};
    for (int row = 0; row < failures.size(); ++row) {
        const QString texts[2] = {failures[row].path, failures[row].reason};
        for (int column = 0; column < 2; ++column) {
            m_table->setItem(row, column, new QTableWidgetItem(texts[column]));
            widths[column] = std::max(widths[column], metrics.horizontalAdvance(texts[column]));
        }
    }
    m_table->resizeColumnsToContents();
    // Room around the measured text: a style margin of 3 gives 2 * 3 + 12 = 18, so a 200-pixel
    // text gets a column of at least 218.
    const int padding = 2 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 12;
    for (int column = 0; column < 2; ++column)
        m_table->setColumnWidth(column,
                                std::max(m_table->columnWidth(column), widths[column] + padding));
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Turned on only after the rows are filled: with sorting active, setItem could move a row
    // between its two cells and pair a path with another file's reason.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(0, Qt::AscendingOrder);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* copy = buttons->addButton(TrQ("복사"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("IDC_COPY_FAILURES"));
    // Keeps the copy button from becoming the default that Enter presses.
    copy->setAutoDefault(false);
    QPushButton* close = buttons->addButton(TrQ("닫기"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("IDOK"));
    connect(copy, &QPushButton::clicked, this, &CFailureListDlg::OnCopy);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Ctrl+C copies whole rows; the view by itself would copy one cell.
    m_table->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(buttons);

    // Wide enough for the longest path and reason on one line, within the
    // screen; a few rows high at least.
    const int frame = 2 * m_table->frameWidth() + m_table->verticalScrollBar()->sizeHint().width();
    int wanted = frame + m_table->columnWidth(0) + m_table->columnWidth(1) +
                 layout->contentsMargins().left() + layout->contentsMargins().right();
    int rows = m_table->horizontalHeader()->height() + frame;
    rows += std::min(m_table->rowCount(), 15) * m_table->verticalHeader()->defaultSectionSize();
    const QRect screen =
        (parent ? parent->screen() : QApplication::primaryScreen())->availableGeometry();
    // On a screen 1920 pixels wide the upper limit is 1728. The lower limit must not exceed the
    // upper, as std::clamp requires.
    wanted = std::clamp(wanted, units.ToPixelsX(240), screen.width() * 9 / 10);
    const int height =
        std::clamp(rows + buttons->sizeHint().height() + 3 * layout->spacing() +
                       layout->contentsMargins().top() + layout->contentsMargins().bottom(),
                   units.ToPixelsY(100), screen.height() * 8 / 10);
    resize(wanted, height);
}

QString CFailureListDlg::CopyText() const {
    // The set keeps rows in table order without duplicates, so selecting row 4 and then row 1
    // copies row 1 first.
    std::set<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        for (int row = 0; row < m_table->rowCount(); ++row)
            rows.insert(row);
    QString text;
    // Both items exist because the constructor fills each cell; a row added without them would
    // give a null pointer here.
    for (int row : rows)
        text += m_table->item(row, 0)->text() + QLatin1Char('\t') + m_table->item(row, 1)->text() +
                QLatin1Char('\n');
    return text;
}

bool CFailureListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        OnCopy();
        // Ends the event here, so the table's own copy handling cannot replace the text just put
        // on the clipboard.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CFailureListDlg::OnCopy() {
    QApplication::clipboard()->setText(CopyText());
}

}  // namespace korvane
