/*
 * Turns the records of a run into table entries and shows them in a sortable dialog. ResultOf maps
 * one FileRecord to a ResultEntry, and the constructor lays out a list of such entries, one row
 * each. Cells with figures pair a text to read with a hidden number to sort by, and the outcome
 * column uses the enum's order in the same way. The table is filled once, in the constructor.
 * Opening the result folder is left to whoever connects to openResultFolder.
 */
#include "ui/ResultListDlg.h"

#include "ui/DialogUnits.h"
#include "ui/RunTexts.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// Sorted by the number it keeps, shown as its text.
class NumberItem : public QTableWidgetItem {
public:
    // The key goes into UserRole, apart from the displayed text, so a cell can be blank and still
    // have a definite place in the order.
    NumberItem(const QString& text, double key) : QTableWidgetItem(text) {
        setData(Qt::UserRole, key);
        setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The table calls this when it sorts. Compared as text, "900 B" would come after "88.1 MB";
    // the keys 900 and 88,100,000 put them right. An item without a key would count as 0, so a
    // column sorted this way should hold NumberItems throughout.
    bool operator<(const QTableWidgetItem& other) const override {
        return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
    }
};

QString OutcomeText(const ResultEntry& entry) {
    switch (entry.outcome) {
        case ResultEntry::Outcome::Failed:
            return TrQ("실패: %1").arg(entry.reason);
        case ResultEntry::Outcome::Grew:
            return TrQ("커짐");
        case ResultEntry::Outcome::Recompressed:
            return TrQ("다시 압축");
        case ResultEntry::Outcome::Kept:
            return TrQ("원본 그대로");
        case ResultEntry::Outcome::Skipped:
            return TrQ("건너뜀");
    }
    // Reached only by a value outside the enum. As the switch has no default, a compiler can warn
    // when a new outcome is left out.
    return {};
}

}  // namespace

// An outcome not handled in the switch would keep the entry's initial Failed, with an empty
// reason.
ResultEntry ResultOf(const FileRecord& record) {
    ResultEntry entry;
    // The length is passed along, so the text need not end in a null character.
    entry.path = QString::fromUtf8(record.path.data(), static_cast<qsizetype>(record.path.size()));
    entry.sourceBytes = static_cast<qint64>(record.bytesIn);
    entry.resultBytes = static_cast<qint64>(record.bytesOut);
    switch (record.outcome) {
        case FileOutcome::Encoded:
            // Only a strictly larger result counts as grown: 1000 bytes turned into 1200 is Grew,
            // while 1000 into 1000 is Recompressed.
            entry.outcome = record.bytesOut > record.bytesIn ? ResultEntry::Outcome::Grew
                                                             : ResultEntry::Outcome::Recompressed;
            break;
        case FileOutcome::KeptSource:
            entry.outcome = ResultEntry::Outcome::Kept;
            break;
        case FileOutcome::Skipped:
            entry.outcome = ResultEntry::Outcome::Skipped;
            break;
        case FileOutcome::Failed:
            entry.outcome = ResultEntry::Outcome::Failed;
            entry.reason = QString::fromUtf8(record.reason.data(),
                                             static_cast<qsizetype>(record.reason.size()));
            break;
    }
    return entry;
}

CResultListDlg::CResultListDlg(const QList<ResultEntry>& results, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_RESULT_LIST"));
    setWindowTitle(TrQ("파일별 결과"));
    setFont(DialogFont());
    // Made after setFont, so the minimum sizes below follow the dialog's font.
    const CDialogUnits units(font());

    // The 5 and the order of the header labels must agree with the Column enum, which addresses
    // the cells.
    m_table = new QTableWidget(static_cast<int>(results.size()), 5, this);
    m_table->setObjectName(QStringLiteral("IDC_RESULT_TABLE"));
    m_table->setHorizontalHeaderLabels(
        {TrQ("파일"), TrQ("원본 크기"), TrQ("결과 크기"), TrQ("줄어든 비율"), TrQ("처리 결과")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    // The same choice of language as in SizeText, so percentages and sizes in a row share one
    // decimal point.
    const QLocale numbers(CurrentLanguage() == "ko" ? QLocale::Korean : QLocale::English);
    for (int row = 0; row < results.size(); ++row) {
        const ResultEntry& entry = results[row];
        // A kept source counts as written and shows its size and saving; failed and skipped files
        // leave both cells blank.
        const bool written = entry.outcome != ResultEntry::Outcome::Failed &&
                             entry.outcome != ResultEntry::Outcome::Skipped;
        m_table->setItem(row, PathColumn, new QTableWidgetItem(entry.path));
        m_table->setItem(row, SourceColumn,
                         new NumberItem(SizeText(static_cast<uint64_t>(entry.sourceBytes)),
                                        static_cast<double>(entry.sourceBytes)));
        // The key -1 puts files without a result below a result of 0 bytes.
        m_table->setItem(
            row, ResultColumn,
            new NumberItem(written ? SizeText(static_cast<uint64_t>(entry.resultBytes)) : QString(),
                           written ? static_cast<double>(entry.resultBytes) : -1.0));
        // Share of the source saved, negative for growth: 4,000,000 to 1,000,000 bytes gives
        // 75.0%, 1000 to 1200 gives -20.0%. An empty source would divide by zero, so its text
        // stays blank and its key 0. Files without a result get -1e9, which sorts them below files
        // that grew.
        double saving = 0;
        QString savingText;
        if (written && entry.sourceBytes > 0) {
            saving = 100.0 * static_cast<double>(entry.sourceBytes - entry.resultBytes) /
                     static_cast<double>(entry.sourceBytes);
            savingText = numbers.toString(saving, 'f', 1) + QLatin1Char('%');
        }
        m_table->setItem(row, SavingColumn, new NumberItem(savingText, written ? saving : -1e9));
        // The outcome sorts failures first, then the files that grew.
        m_table->setItem(row, OutcomeColumn,
                         new NumberItem(OutcomeText(entry), static_cast<double>(entry.outcome)));
        // NumberItem aligns to the right for figures; this column holds words, so it is turned
        // back to the left.
        m_table->item(row, OutcomeColumn)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Switched on only after the table is filled. With sorting active, setting an item in the
    // sorted column can move its row at once, and the remaining cells of that entry would land in
    // another row.
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(OutcomeColumn, Qt::AscendingOrder);

    auto* buttons = new QDialogButtonBox(this);
    // The action role does not accept the dialog, so it stays open after the click. Without
    // auto-default, Enter does not trigger this button.
    QPushButton* open = buttons->addButton(TrQ("결과 폴더 열기"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("IDC_OPEN_RESULT_FOLDER"));
    open->setAutoDefault(false);
    QPushButton* close = buttons->addButton(TrQ("닫기"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("IDOK"));
    connect(open, &QPushButton::clicked, this, &CResultListDlg::openResultFolder);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    // The width that shows every column in full, before the limits below are applied.
    int wanted = 2 * m_table->frameWidth() + 24;
    for (int column = 0; column < m_table->columnCount(); ++column)
        wanted += m_table->columnWidth(column);
    const QRect screen =
        (parent ? parent->screen() : QApplication::primaryScreen())->availableGeometry();
    // The height allows for at most 15 rows: 4 files ask for 4 rows, 400 files for 15, and the
    // rest are reached by scrolling. Both sides are then held between a minimum in dialog units
    // and a share of the screen.
    resize(std::clamp(wanted, units.ToPixelsX(300), screen.width() * 9 / 10),
           std::clamp(m_table->horizontalHeader()->height() +
                          std::min(m_table->rowCount(), 15) *
                              m_table->verticalHeader()->defaultSectionSize() +
                          buttons->sizeHint().height() + 40,
                      units.ToPixelsY(120), screen.height() * 8 / 10));
}

}  // namespace korvane
