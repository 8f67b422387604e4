#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

namespace korvane {

// One file (or folder) that ended without a result, and why.
struct FailureEntry {
    QString path;  // relative to the source folder where it lies below it
    QString reason;
};

// The failures of a run as a table: path and reason, sortable by either
// column, copied as tab-separated lines with Ctrl+C or the copy button (the
// selected rows, or every row when none is selected).
class CFailureListDlg : public QDialog {
    Q_OBJECT

public:
    CFailureListDlg(const QList<FailureEntry>& failures, QWidget* parent = nullptr);

    // What the copy puts on the clipboard.
    QString CopyText() const;

public slots:
    void OnCopy();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableWidget* m_table = nullptr;
};

}  // namespace korvane
