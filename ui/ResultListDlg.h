#pragma once

#include "cluster/FileReport.h"

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

namespace korvane {

// What became of one file, as the result table shows it.
struct ResultEntry {
    enum class Outcome { Failed, Grew, Recompressed, Kept, Skipped };
    QString path;  // relative to the source folder
    Outcome outcome = Outcome::Failed;
    qint64 sourceBytes = 0;
    qint64 resultBytes = 0;  // 0 for a failed or skipped file
    QString reason;          // of a failure
};

// The entry of a file's final record: an encoding larger than its source
// (after a resize or a turn) "grew".
ResultEntry ResultOf(const FileRecord& record);

// Every file of a run in a table: path, source size, result size, saving
// and outcome (with a failure's reason), sortable by each column and shown
// with the failures first, then the files that grew; a button opens the
// result folder in the desktop's file manager.
class CResultListDlg : public QDialog {
    Q_OBJECT

public:
    CResultListDlg(const QList<ResultEntry>& results, QWidget* parent = nullptr);

    enum Column { PathColumn, SourceColumn, ResultColumn, SavingColumn, OutcomeColumn };

signals:
    void openResultFolder();

private:
    QTableWidget* m_table = nullptr;
};

}  // namespace korvane
