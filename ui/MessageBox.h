#pragma once

#include <QString>

class QWidget;

namespace korvane {

// A message box owned by parent: no icon, one OK button, the application's
// name as its title. Returns when the user has closed it.
void ShowMessageBox(QWidget* parent, const QString& text);

// The same box with a note under the text and, behind its details button,
// a longer text; either may be empty.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details);

// A question with yes and no buttons, no the default; true for yes.
bool AskYesNo(QWidget* parent, const QString& question);

}  // namespace korvane
