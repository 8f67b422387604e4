#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace korvane {

// Lets the user pick a folder in a chooser that is modal over owner and
// starts at startFolder (the chooser's own default place when that is empty
// or missing). Returns the picked folder's full path, or an empty string when
// the user cancels.
QString BrowseForFolder(QWidget* owner, const QString& startFolder);

// The chooser BrowseForFolder runs, as a replaceable call: tests put their
// own here to see the starting folder and to answer without a real window.
using FolderChooser = std::function<QString(QWidget* owner, const QString& startFolder)>;
FolderChooser& CurrentFolderChooser();
QString ChooseFolderWithFileDialog(QWidget* owner, const QString& startFolder);

}  // namespace korvane
