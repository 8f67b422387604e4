#pragma once

#include <QString>

class QWidget;

namespace korvane {

// A message box owned by parent: no icon, one OK button, the application's
// name as its title. Returns when the user has closed it.
void ShowMessageBox(QWidget* parent, const QString& text);

}  // namespace korvane
