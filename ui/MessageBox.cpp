#include "ui/MessageBox.h"

#include "ui/Translate.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace korvane {

void ShowMessageBox(QWidget* parent, const QString& text) {
    ShowMessageBox(parent, text, QString(), QString());
}

void ShowMessageBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(TrQ("확인"));
    if (!note.isEmpty()) box.setInformativeText(note);
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(TrQ("예"));
    box.button(QMessageBox::No)->setText(TrQ("아니요"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace korvane
