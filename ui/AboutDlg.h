#pragma once

#include <QDialog>

namespace korvane {

// The about box: icon, version line, maker line and an OK button. OK,
// Escape and the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace korvane
