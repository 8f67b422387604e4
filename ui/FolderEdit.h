#pragma once

#include <QLineEdit>
#include <QString>

namespace korvane {

// A single-line field that takes a path dropped onto it from a file manager.
// In folder mode it takes only folders, in file mode only regular files; a
// dropped link file is replaced by the path it points to. Anything else
// leaves the text alone, silently.
class CFolderEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit CFolderEdit(QWidget* parent = nullptr);

    // The target of the freedesktop link file named by path (a ".desktop"
    // entry with Type=Link and a file: URL), or an empty string when path
    // names no such file.
    static QString ResolveShortcut(const QString& path);

    // What a drop of these items does to the field (the drop events end
    // here).
    void OnDropFiles(const QStringList& paths);

    bool m_bAcceptFolders = false;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace korvane
