#pragma once

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace korvane {

// A message box owned by parent: no icon, one OK button, the application's
// name as its title. Returns when the user has closed it.
void ShowMessageBox(QWidget* parent, const QString& text);

// The same box with a note under the text and, behind its details button,
// a longer text; either may be empty.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details);

// A button of the summary box: its text, its object name, and what it
// does (with the box as the parent for what it opens); the box stays open.
struct SummaryButton {
    QString text;
    QString name;
    std::function<void(QWidget*)> act;
};

// A run's summary: the box above, with the run's figures under its text
// and the buttons beside them.
void ShowSummaryBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details, const QString& figures,
                    const QList<SummaryButton>& buttons);

// A question with yes and no buttons, no the default; true for yes.
bool AskYesNo(QWidget* parent, const QString& question);

}  // namespace korvane
