/*
 * Shows the application's modal boxes, all built on QMessageBox: a message, a run's summary and a
 * yes or no question. Each box is a local object whose exec returns once the user has closed it,
 * so the calls belong on the user-interface thread and their arguments need to live only until the
 * return. Texts are set as plain text, so a file name with markup characters appears as it is. The
 * summary adds a row of its own to the grid that QMessageBox lays out.
 */
#include "ui/MessageBox.h"

#include "ui/Translate.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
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

void ShowSummaryBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details, const QString& figures,
                    const QList<SummaryButton>& buttons) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(TrQ("확인"));
    if (!note.isEmpty()) box.setInformativeText(note);
    if (!details.isEmpty()) box.setDetailedText(details);

    // The figures and the failure button go in a row of their own, between
    // the texts and the box's buttons: the rows from the buttons on move
    // one down.
    auto* extra = new QWidget(&box);
    auto* row = new QHBoxLayout(extra);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(figures, extra);
    label->setObjectName(QStringLiteral("summaryFigures"));
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label, 1, Qt::AlignTop | Qt::AlignLeft);
    for (const SummaryButton& action : buttons) {
        auto* button = new QPushButton(action.text, extra);
        button->setObjectName(action.name);
        // Keeps the Enter key with the OK button.
        button->setAutoDefault(false);
        // The reference to action holds because the caller's list outlives exec. The button isn't
        // one of the box's own, so a click doesn't close the box.
        QObject::connect(button, &QPushButton::clicked, &box,
                         [&box, &action] { action.act(&box); });
        row->addWidget(button, 0, Qt::AlignBottom | Qt::AlignRight);
    }
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    // Qt's internal name for the text label; this and the grid are tested before use.
    QLabel* textLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    int textRow = 0, textColumn = 0, span = 1, columnSpan = 1;
    if (grid && textLabel)
        grid->getItemPosition(grid->indexOf(textLabel), &textRow, &textColumn, &span, &columnSpan);
    // With the text in row 0, the new row is 1, or 2 when a note takes row 1.
    const int insertAt = note.isEmpty() ? textRow + 1 : textRow + 2;
    if (grid && textLabel) {
        struct Placed {
            QLayoutItem* item;
            int row, column, rowSpan, columnSpan;
        };
        QList<Placed> moved;
        // Backwards, because takeAt shifts the indexes of later items; prepend restores their
        // order.
        for (int i = grid->count() - 1; i >= 0; --i) {
            Placed placed{};
            grid->getItemPosition(i, &placed.row, &placed.column, &placed.rowSpan,
                                  &placed.columnSpan);
            if (placed.row < insertAt) continue;
            placed.item = grid->takeAt(i);
            moved.prepend(placed);
        }
        grid->addWidget(extra, insertAt, textColumn, 1, columnSpan);
        // Each item returns with its column and spans unchanged, so buttons from row 2 land in row
        // 3.
        for (const Placed& placed : moved)
            grid->addItem(placed.item, placed.row + 1, placed.column, placed.rowSpan,
                          placed.columnSpan);
    }
    box.exec();
}

bool AskYesNo(QWidget* parent, const QString& question) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Yes)->setText(TrQ("예"));
    box.button(QMessageBox::No)->setText(TrQ("아니요"));
    box.setDefaultButton(QMessageBox::No);
    // Closing the box with Escape counts as no.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace korvane
