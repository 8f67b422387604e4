// Drops onto a folder field: what a file manager hands over and what the
// field makes of it.
#include "tests/support/TestFiles.h"
#include "ui/FolderEdit.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <unistd.h>

using namespace korvane;

namespace {

// Marks a field that a drop left alone; drops() compares against it whenever a row expects
// nothing.
const QString kOldText = QStringLiteral("old text");

// A folder of things to drop: folders, files, link files and symbolic links.
class DropFixture {
public:
    // Builds all the items that the rows of drops_data() refer to by name, so a new row usually
    // needs its item added here first.
    DropFixture() {
        MakeDir(m_root / "photos");
        MakeDir(m_root / "내 사진 2026");
        // A real folder carrying the link suffix, so that the suffix alone cannot decide what an
        // item is.
        MakeDir(m_root / "folder.desktop");
        WriteText(m_root / "a.jpg", "not really a picture");
        WriteLink("photos.desktop", "file://" + m_root.path() + "/photos");
        // toEncoded() percent-encodes the spaces and the Korean letters, so the field has to
        // decode the URL to arrive at the real folder name.
        WriteLink("korean.desktop",
                  QUrl::fromLocalFile(QString::fromStdString(m_root / "내 사진 2026"))
                      .toEncoded()
                      .toStdString());
        WriteLink("file.desktop", "file://" + m_root.path() + "/a.jpg");
        // Nothing called "gone" is ever created, which is what makes this link dangle.
        WriteLink("dangling.desktop", "file://" + m_root.path() + "/gone");
        WriteLink("web.desktop", "https://example.invalid/photos");
        // Its URL names an existing folder, so Type=Application is the only reason to refuse it as
        // a link.
        WriteText(m_root / "app.desktop",
                  "[Desktop Entry]\nType=Application\nName=App\nExec=true\nURL=file://" +
                      m_root.path() + "/photos\n");
        // The contents of a valid link under a different suffix, so only the file name can rule it
        // out.
        WriteText(m_root / "photos.txt",
                  "[Desktop Entry]\nType=Link\nURL=file://" + m_root.path() + "/photos\n");
        // qFatal() ends the whole program, since the rows that use the symbolic link would mean
        // nothing without it.
        if (symlink((m_root / "photos").c_str(), (m_root / "photos-symlink").c_str()) != 0)
            qFatal("symlink failed");
    }

    QString Path(const QString& name) const {
        return QString::fromStdString(m_root.path()) + "/" + name;
    }
    // An item of a drop: a name in the fixture folder, or a URL as it is.
    QUrl Url(const QString& item) const {
        if (item.contains(QStringLiteral("://"))) return QUrl(item);
        return QUrl::fromLocalFile(Path(item));
    }

private:
    // Writes the URL exactly as given, so a caller whose path has spaces or non-ASCII letters must
    // encode it first, as the constructor does for the Korean folder.
    void WriteLink(const std::string& name, const std::string& url) {
        WriteText(
            m_root / name,
            "[Desktop Entry]\nVersion=1.0\nType=Link\nName=Link\nIcon=folder\nURL=" + url + "\n");
    }

    TempDir m_root;
};

// Plays the two events of a drag in their real order; Qt hands a drop to the widget that accepted
// the enter event, so the drop alone would not reach the field. sendEvent() returns only after the
// event has been handled, and the events merely borrow the data, which stays the caller's to
// delete.
void Drop(QWidget* target, QMimeData* data) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

class FolderEditTest : public QObject {
    Q_OBJECT

private slots:
    void drops_data();
    void drops();
    void textIsNeverDropped();
    void fieldStartsInFileMode();
    void resolveShortcut_data();
    void resolveShortcut();
};

// Each row gives the dropped items in order, the field's mode and the resulting name. Names are
// relative to the fixture folder, since drops() turns both the items and the expectation into full
// paths.
void FolderEditTest::drops_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("folderMode");
    // The name the field shows afterwards, or empty when it keeps its text.
    QTest::addColumn<QString>("expected");

    QTest::newRow("a folder") << QStringList{"photos"} << true << "photos";
    QTest::newRow("a Korean folder name") << QStringList{"내 사진 2026"} << true << "내 사진 2026";
    QTest::newRow("a file onto a folder field") << QStringList{"a.jpg"} << true << "";
    QTest::newRow("first a folder, then a file")
        << QStringList{"photos", "a.jpg"} << true << "photos";
    // Together with the row above, this pins down that the first local item decides: a file in
    // front makes a folder field keep its text even though a usable folder follows.
    QTest::newRow("first a file, then a folder") << QStringList{"a.jpg", "photos"} << true << "";
    QTest::newRow("a link file to a folder") << QStringList{"photos.desktop"} << true << "photos";
    QTest::newRow("a link file with an encoded URL")
        << QStringList{"korean.desktop"} << true << "내 사진 2026";
    QTest::newRow("a link file to a file") << QStringList{"file.desktop"} << true << "";
    QTest::newRow("a dangling link file") << QStringList{"dangling.desktop"} << true << "";
    QTest::newRow("a link file to a web page") << QStringList{"web.desktop"} << true << "";
    QTest::newRow("a launcher is no link") << QStringList{"app.desktop"} << true << "";
    QTest::newRow("a link without the suffix") << QStringList{"photos.txt"} << true << "";
    QTest::newRow("a folder named like a link file")
        << QStringList{"folder.desktop"} << true << "folder.desktop";
    // The field must show the symbolic link's own path, not the folder it leads to; a link file,
    // by contrast, is replaced by its target.
    QTest::newRow("a symbolic link to a folder")
        << QStringList{"photos-symlink"} << true << "photos-symlink";
    QTest::newRow("something missing") << QStringList{"nothing here"} << true << "";
    // A web address does not count as the first item; it is passed over and the folder behind it
    // is taken.
    QTest::newRow("a web address first")
        << QStringList{"https://example.invalid/x", "photos"} << true << "photos";
    QTest::newRow("file mode takes a file") << QStringList{"a.jpg"} << false << "a.jpg";
    QTest::newRow("file mode ignores a folder") << QStringList{"photos"} << false << "";
    // The link is followed in file mode too, so the field shows a.jpg and not file.desktop.
    QTest::newRow("file mode takes a link's file")
        << QStringList{"file.desktop"} << false << "a.jpg";
    // A link file that points nowhere useful is a file of its own.
    QTest::newRow("file mode takes a launcher")
        << QStringList{"app.desktop"} << false << "app.desktop";
}

void FolderEditTest::drops() {
    QFETCH(QStringList, items);
    QFETCH(bool, folderMode);
    QFETCH(QString, expected);

    DropFixture fixture;
    CFolderEdit edit;
    // Must be set before the drop, because a new field starts in file mode.
    edit.m_bAcceptFolders = folderMode;
    edit.setText(kOldText);
    edit.show();

    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& item : items)
        urls << fixture.Url(item);
    data->setUrls(urls);
    // The data carries text beside the URLs, so a field that fell back to inserting plain text
    // would show "dropped text" and fail the comparison.
    data->setText(QStringLiteral("dropped text"));
    Drop(&edit, data);
    delete data;

    // An empty expectation stands for the untouched old text; "photos" stands for the full path of
    // that folder in the fixture.
    QCOMPARE(edit.text(), expected.isEmpty() ? kOldText : fixture.Path(expected));
}

// Text without URLs must be refused even when it spells the path of a folder and the field is in
// folder mode. Both stages are checked: the enter event stays unaccepted, and a drop sent anyway
// changes nothing.
void FolderEditTest::textIsNeverDropped() {
    CFolderEdit edit;
    edit.m_bAcceptFolders = true;
    edit.setText(kOldText);
    edit.show();
    QMimeData data;
    data.setText(QStringLiteral("/tmp"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&edit, &drop);
    QCOMPARE(edit.text(), kOldText);
}

void FolderEditTest::fieldStartsInFileMode() {
    CFolderEdit edit;
    QVERIFY(!edit.m_bAcceptFolders);
    QVERIFY(edit.acceptDrops());
}

// An "@" in the contents is replaced by the row's temporary folder. The targets are never created,
// so a row passes only if ResolveShortcut() returns the path without asking whether it exists; the
// dangling link in drops_data() covers that question for the field.
void FolderEditTest::resolveShortcut_data() {
    QTest::addColumn<QString>("contents");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // relative to the folder; "-" for empty

    QTest::newRow("plain link") << "[Desktop Entry]\nType=Link\nURL=file://@/photos\n"
                                << "a.desktop"
                                << "photos";
    // Covers a comment, an empty line, CRLF line ends, blanks around the equals sign and URL
    // standing before Type, all in one file.
    QTest::newRow("key order and blanks")
        << "# made by hand\n\n[Desktop Entry]\r\nURL = file://@/photos\r\nType = Link\r\n"
        << "a.desktop"
        << "photos";
    // The doubled backslash is C++ spelling; the file holds two\swords, where \s is the desktop
    // entry escape for a space.
    QTest::newRow("escaped value") << "[Desktop Entry]\nType=Link\nURL=file://@/two\\swords\n"
                                   << "a.desktop"
                                   << "two words";
    QTest::newRow("percent-encoded") << "[Desktop Entry]\nType=Link\nURL=file://@/two%20words\n"
                                     << "a.desktop"
                                     << "two words";
    QTest::newRow("file: without slashes") << "[Desktop Entry]\nType=Link\nURL=file:@/photos\n"
                                           << "a.desktop"
                                           << "photos";
    // Has no "@": the folder comes from $HOME, which resolveShortcut() points at the temporary
    // folder.
    QTest::newRow("KDE's expanded form")
        << "[Desktop Entry]\nType=Link\nURL[$e]=file:$HOME/photos\n"
        << "a.desktop"
        << "photos";
    QTest::newRow("upper-case suffix") << "[Desktop Entry]\nType=Link\nURL=file://@/photos\n"
                                       << "A.DESKTOP"
                                       << "photos";
    // Type and URL are both present but belong to [Extra], so they must not be read as keys of
    // [Desktop Entry].
    QTest::newRow("keys of another group only")
        << "[Desktop Entry]\nName=x\n[Extra]\nType=Link\nURL=file://@/photos\n"
        << "a.desktop"
        << "-";
    QTest::newRow("group header missing") << "Type=Link\nURL=file://@/photos\n"
                                          << "a.desktop"
                                          << "-";
    QTest::newRow("no URL") << "[Desktop Entry]\nType=Link\n"
                            << "a.desktop"
                            << "-";
    // The URL is a usable one, so the result depends on Type alone.
    QTest::newRow("not a link") << "[Desktop Entry]\nType=Directory\nURL=file://@/photos\n"
                                << "a.desktop"
                                << "-";
    QTest::newRow("web link") << "[Desktop Entry]\nType=Link\nURL=https://example.invalid/\n"
                              << "a.desktop"
                              << "-";
    QTest::newRow("another suffix") << "[Desktop Entry]\nType=Link\nURL=file://@/photos\n"
                                    << "a.lnk"
                                    << "-";
    QTest::newRow("binary junk") << QString::fromLatin1("\x01\x02\xff\xfe") << "a.desktop"
                                 << "-";
}

// Writes the row's contents under the row's file name in a fresh folder, then compares the
// resolved path with the expected one.
void FolderEditTest::resolveShortcut() {
    QFETCH(QString, contents);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    TempDir root;
    const QString folder = QString::fromStdString(root.path());
    // Changes the environment of the whole process, so it is set again for each row, to that row's
    // own folder, and before ResolveShortcut() is called.
    qputenv("HOME", QFile::encodeName(folder));
    QString text = contents;
    // With a folder of /tmp/x, "file:@/photos" becomes "file:/tmp/x/photos".
    text.replace(u'@', folder);
    const QString path = folder + "/" + name;
    WriteText(path.toStdString(), text.toStdString());

    // QCOMPARE treats a null and an empty QString as equal, so "-" accepts either one.
    QCOMPARE(CFolderEdit::ResolveShortcut(path),
             expected == "-" ? QString() : folder + "/" + expected);
    // The path is only read, and a missing or unreadable file is no link.
    QCOMPARE(CFolderEdit::ResolveShortcut(folder + "/missing.desktop"), QString());
    QCOMPARE(CFolderEdit::ResolveShortcut(folder), QString());
}

// Supplies main() with the application object that the widgets need; these tests depend on no
// language, so Qt's own is enough.
QTEST_MAIN(FolderEditTest)
#include "FolderEditTest.moc"
