#include "ui/FolderPicker.h"

#include <QFileDialog>

namespace korvane {

QString ChooseFolderWithFileDialog(QWidget* owner, const QString& startFolder) {
    // No caption of our own: the chooser keeps its standard window title and
    // shows no instruction text.
    return QFileDialog::getExistingDirectory(owner, QString(), startFolder,
                                             QFileDialog::ShowDirsOnly);
}

FolderChooser& CurrentFolderChooser() {
    static FolderChooser chooser = ChooseFolderWithFileDialog;
    return chooser;
}

QString BrowseForFolder(QWidget* owner, const QString& startFolder) {
    const FolderChooser& chooser = CurrentFolderChooser();
    return chooser ? chooser(owner, startFolder) : ChooseFolderWithFileDialog(owner, startFolder);
}

}  // namespace korvane
