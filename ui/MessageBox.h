#pragma once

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

// A run's summary: the box above, with the run's figures under its text
// and, when showFailures is given, a button that calls it (with the box as
// the parent for what it opens) and leaves the box open.
void ShowSummaryBox(QWidget* parent, const QString& text, const QString& note,
                    const QString& details, const QString& figures,
                    const std::function<void(QWidget*)>& showFailures);

// A question with yes and no buttons, no the default; true for yes.
bool AskYesNo(QWidget* parent, const QString& question);

}  // namespace korvane
