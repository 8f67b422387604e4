#include "ui/MessageBox.h"

#include "ui/Translate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace korvane {

void ShowMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(TrQ("확인"));
    box.exec();
}

}  // namespace korvane
