#include "ui/FolderEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <sys/stat.h>

namespace korvane {

namespace {

// Link files are a few lines long; anything much larger is no link file.
constexpr qint64 kMaxLinkFileSize = 64 * 1024;

// Undoes the escapes of a desktop-entry string value.
QString UnescapeDesktopValue(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
            case 's':
                text += u' ';
                break;
            case 'n':
                text += u'\n';
                break;
            case 't':
                text += u'\t';
                break;
            case 'r':
                text += u'\r';
                break;
            default:
                text += next;
                break;
        }
    }
    return text;
}

// KDE writes "URL[$e]" when the value may hold $HOME; only that use of
// expansion is honoured.
QString ExpandHome(const QString& value) {
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    QString text = value;
    text.replace(QStringLiteral("$HOME"), home);
    if (text.startsWith(QStringLiteral("file:~/")))
        text = QStringLiteral("file:") + home + text.mid(6);
    return text;
}

}  // namespace

CFolderEdit::CFolderEdit(QWidget* parent) : QLineEdit(parent) {
    setAcceptDrops(true);
}

QString CFolderEdit::ResolveShortcut(const QString& path) {
    if (!path.endsWith(QStringLiteral(".desktop"), Qt::CaseInsensitive)) return QString();
    // Never open a pipe or a device: it could block the user interface.
    struct stat status;
    if (stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxLinkFileSize) return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');

    // Only the keys of the main group count; other groups may repeat them.
    bool inMainGroup = false;
    QString type, url;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        if (line.startsWith(u'[')) {
            if (inMainGroup) break;
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = UnescapeDesktopValue(line.mid(equals + 1).trimmed());
        if (key == QStringLiteral("Type"))
            type = value;
        else if (key == QStringLiteral("URL"))
            url = value;
        else if (key == QStringLiteral("URL[$e]"))
            url = ExpandHome(value);
    }
    if (type != QStringLiteral("Link")) return QString();
    const QUrl target(url);
    if (!target.isLocalFile()) return QString();
    return target.toLocalFile();
}

void CFolderEdit::OnDropFiles(const QStringList& paths) {
    // The first item with a local path counts; the rest are ignored.
    QString path;
    for (const QString& item : paths) {
        if (path.isEmpty()) path = item;
    }

    const QString target = ResolveShortcut(path);
    if (!target.isEmpty()) path = target;

    struct stat status;
    if (path.isEmpty() || stat(QFile::encodeName(path).constData(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        if (m_bAcceptFolders) setText(path);
    } else if (S_ISREG(status.st_mode)) {
        if (!m_bAcceptFolders) setText(path);
    }
}

void CFolderEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFolderEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CFolderEdit::dropEvent(QDropEvent* event) {
    // Only file drops are taken; dropped text is never inserted.
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths << url.toLocalFile();
    event->acceptProposedAction();
    OnDropFiles(paths);
}

}  // namespace korvane
