// The windows' views of local folders, offscreen: a folder holding a pipe, a
// socket, a file whose name says nothing and an ordinary file, and /proc.
// Pipes and sockets are never folders (in the folder trees or in a backup
// project), no view opens a file to draw it, /proc is listed to the end, and
// the folder trees open at the home folder.
#include "BackupDrives.h"
#include "BackupProjectWindow.h"
#include "FileSystemModels.h"
#include "QtDialogs.h"
#include "ScriptedDialogs.h"
#include "ShellViews.h"
#include "UiTestMain.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qb;

namespace {

// The names of a folder's entries that anything opened, as inotify saw them.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString &Folder) {
        Fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Fd_ >= 0) inotify_add_watch(Fd_, QFile::encodeName(Folder).constData(), IN_OPEN);
    }
    ~TOpenWatch() {
        if (Fd_ >= 0) ::close(Fd_);
    }
    bool Ok() const { return Fd_ >= 0; }
    QStringList Opened() {
        QStringList Names;
        alignas(inotify_event) char Buffer[8192];
        for (;;) {
            const ssize_t N = ::read(Fd_, Buffer, sizeof Buffer);
            if (N <= 0) break;
            for (ssize_t At = 0; At < N;) {
                const auto *E = reinterpret_cast<const inotify_event *>(Buffer + At);
                if (E->len > 0 && (E->mask & IN_OPEN)) Names << QString::fromLocal8Bit(E->name);
                At += static_cast<ssize_t>(sizeof(inotify_event) + E->len);
            }
        }
        return Names;
    }

private:
    int Fd_ = -1;
};

// The names of the rows below Parent.
QStringList RowNames(const QAbstractItemModel *M, const QModelIndex &Parent) {
    QStringList Names;
    for (int R = 0; R < M->rowCount(Parent); ++R)
        Names << M->index(R, 0, Parent).data().toString();
    Names.sort();
    return Names;
}

} // namespace

class FolderViewsTest : public QObject {
    Q_OBJECT

    QTemporaryDir Tmp;
    QString Mixed; // real/, pipe, sock, script, notes.txt
    int Socket = -1;

    QString M(const QString &Rel) const { return Mixed + QLatin1Char('/') + Rel; }

private slots:
    void initTestCase() {
        QVERIFY(Tmp.isValid());
        Mixed = Tmp.filePath("mixed");
        QVERIFY(QDir().mkpath(M("real/inner")));
        QVERIFY(::mkfifo(QFile::encodeName(M("pipe")).constData(), 0600) == 0);
        Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(Socket >= 0);
        sockaddr_un Addr{};
        Addr.sun_family = AF_UNIX;
        const QByteArray SockPath = QFile::encodeName(M("sock"));
        QVERIFY(SockPath.size() < static_cast<qsizetype>(sizeof Addr.sun_path));
        std::memcpy(Addr.sun_path, SockPath.constData(), SockPath.size());
        QVERIFY(::bind(Socket, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) == 0);
        // A name without extension: only its first bytes could tell its type.
        QFile Script(M("script"));
        QVERIFY(Script.open(QIODevice::WriteOnly));
        Script.write("#!/bin/sh\necho hello\n");
        Script.close();
        QFile Notes(M("notes.txt"));
        QVERIFY(Notes.open(QIODevice::WriteOnly));
        Notes.write("notes\n");
    }

    void cleanupTestCase() {
        if (Socket >= 0) ::close(Socket);
    }

    void theKindOfAnEntryComesFromItsStatus() {
        QCOMPARE(EntryKind(QFileInfo(M("real"))), TEntryKind::Folder);
        QCOMPARE(EntryKind(QFileInfo(M("script"))), TEntryKind::File);
        QCOMPARE(EntryKind(QFileInfo(M("pipe"))), TEntryKind::Pipe);
        QCOMPARE(EntryKind(QFileInfo(M("sock"))), TEntryKind::Socket);
        QCOMPARE(EntryKind(QFileInfo("/dev/null")), TEntryKind::Device);
        TNameIconProvider Icons;
        QCOMPARE(Icons.type(QFileInfo(M("pipe"))), QString("Pipe"));
        QCOMPARE(Icons.type(QFileInfo(M("sock"))), QString("Socket"));
        QCOMPARE(Icons.type(QFileInfo(M("real"))), QString("Folder"));
        // By its name a script without extension is just a file.
        QCOMPARE(Icons.type(QFileInfo(M("script"))), QString("File"));
    }

    // The main window's folder tree and file list.
    void theShellViewsShowPipesAndSocketsAsFilesAndOpenNothing() {
        TOpenWatch Watch(Mixed);
        QVERIFY(Watch.Ok());
        TShellTree Tree;
        TShellList List;
        Tree.show();
        List.show();
        Tree.SetFolder(Mixed);
        List.SetFolder(Mixed);
        auto *Folders = qobject_cast<QFileSystemModel *>(Tree.model());
        QVERIFY(Folders);
        Tree.expand(Folders->index(Mixed));
        QTRY_COMPARE(RowNames(Folders, Folders->index(Mixed)), QStringList{"real"});

        QFileSystemModel *Files = List.Model()->FileSystem();
        const QModelIndex Root = Files->index(Mixed);
        QTRY_COMPARE(RowNames(Files, Root),
                     QStringList({"notes.txt", "pipe", "real", "script", "sock"}));
        // The type column is filled by the model's reader, with the icons.
        const auto Type = [&](const QString &Name) {
            const QModelIndex I = Files->index(M(Name));
            return Files->index(I.row(), 2, I.parent()).data().toString();
        };
        for (const char *Name : {"pipe", "sock", "script", "notes.txt", "real"})
            QTRY_VERIFY2(!Type(QLatin1String(Name)).isEmpty(), Name);
        // Every entry was drawn without being opened.
        QCoreApplication::processEvents();
        QCOMPARE(Watch.Opened(), QStringList());
        QCOMPARE(Type("pipe"), QString("Pipe"));
        QCOMPARE(Type("sock"), QString("Socket"));
        QCOMPARE(Type("script"), QString("File"));
        QCOMPARE(Type("real"), QString("Folder"));
        QVERIFY(!Files->isDir(Files->index(M("pipe"))));
        QVERIFY(!Files->isDir(Files->index(M("sock"))));
        const qint64 FolderIcon =
            NameIconProvider()->icon(QAbstractFileIconProvider::Folder).cacheKey();
        QVERIFY(Files->fileIcon(Files->index(M("pipe"))).cacheKey() != FolderIcon);
        QVERIFY(Files->fileIcon(Files->index(M("sock"))).cacheKey() != FolderIcon);
    }

    // The reported fault: a backup project made the pipe and the socket
    // folders of its tree.
    void aBackupProjectTakesOnlyFolders() {
        TNoBackupDrives Drives;
        qbtest::ScriptedDialogs Dialogs;
        TForm5 W(Drives, &Dialogs);
        W.Editor().HomeFolder = Tmp.path();
        W.Prepare(QStringLiteral("QuarnelBurn"));
        W.show();
        W.Editor().AddFolders({Mixed});
        QTRY_VERIFY(!W.Editor().Busy());
        auto *TV1 = W.findChild<QTreeWidget *>("TV1");
        QVERIFY(TV1);
        const auto Found = TV1->findItems(Mixed, Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(Found.size(), 1);
        QStringList Children;
        for (int C = 0; C < Found[0]->childCount(); ++C)
            Children << Found[0]->child(C)->text(0);
        QCOMPARE(Children, QStringList{"real"});
        // The size counts the two regular files only.
        QCOMPARE(W.Editor().BackupBytes(),
                 qint64(QFileInfo(M("script")).size() + QFileInfo(M("notes.txt")).size()));
        // Its folder view lists folders only.
        auto *ST1 = W.findChild<QTreeView *>("ST1");
        auto *Folders = qobject_cast<QFileSystemModel *>(ST1->model());
        W.ShowFolder(Mixed);
        ST1->expand(Folders->index(Mixed));
        QTRY_COMPARE(RowNames(Folders, Folders->index(Mixed)), QStringList{"real"});
    }

    // /proc holds files whose reading never ends (kmsg): listed to the
    // last entry's type, with the event loop turning all along.
    void procIsListedToTheEnd() {
        if (!QFileInfo::exists("/proc/self")) QSKIP("no /proc here");
        TShellTree Tree;
        TShellList List;
        Tree.show();
        List.show();
        Tree.SetFolder("/proc");
        List.SetFolder("/proc");
        QFileSystemModel *Files = List.Model()->FileSystem();
        const QModelIndex Root = Files->index("/proc");
        QTRY_VERIFY(Files->rowCount(Root) > 10);
        for (const char *Name : {"version", "kmsg", "self"}) {
            if (!QFileInfo::exists(QStringLiteral("/proc/") + QLatin1String(Name))) continue;
            const QModelIndex I = Files->index(QStringLiteral("/proc/") + QLatin1String(Name));
            QVERIFY2(I.isValid(), Name);
            QTRY_VERIFY2(!Files->index(I.row(), 2, I.parent()).data().toString().isEmpty(), Name);
        }
        // The folder tree under /proc holds folders only.
        auto *Folders = qobject_cast<QFileSystemModel *>(Tree.model());
        Tree.expand(Folders->index("/proc"));
        QTRY_VERIFY(Folders->rowCount(Folders->index("/proc")) > 0);
        const QStringList Shown = RowNames(Folders, Folders->index("/proc"));
        QVERIFY(!Shown.contains("version"));
        QVERIFY(!Shown.contains("kmsg"));
    }

    // The file and folder dialogs draw their entries the same way.
    void theFileDialogsDrawByNameToo() {
        TQtDialogs Dialogs;
        QList<const QAbstractFileIconProvider *> Seen;
        const auto Look = [&] {
            QTimer::singleShot(0, [&] {
                auto *D = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                Seen << (D ? D->iconProvider() : nullptr);
                if (D) D->reject();
            });
        };
        Look();
        QVERIFY(!Dialogs.OpenFileName({"Open", "Text|*.txt", "txt", Mixed, {}}));
        Look();
        QVERIFY(!Dialogs.SaveFileName({"Save", "Text|*.txt", "txt", Mixed, {}}));
        Look();
        QVERIFY(!Dialogs.BrowseFolder("Folder", Mixed));
        const QAbstractFileIconProvider *Ours = NameIconProvider();
        QCOMPARE(Seen, (QList<const QAbstractFileIconProvider *>{Ours, Ours, Ours}));
    }

    // Both folder trees start at the home folder, selected and in view.
    void theFolderTreesOpenAtHome() {
        const QString Home = QDir::homePath();
        TShellTree Tree;
        Tree.resize(300, 400);
        Tree.show();
        Tree.SetFolder(Home);
        QTRY_COMPARE(Tree.CurrentFolder(), Home);
        QTRY_VERIFY(Tree.viewport()->rect().intersects(Tree.visualRect(Tree.currentIndex())));

        TNoBackupDrives Drives;
        qbtest::ScriptedDialogs Dialogs;
        TForm5 W(Drives, &Dialogs);
        W.Prepare(QStringLiteral("QuarnelBurn"));
        W.show();
        auto *ST1 = W.findChild<QTreeView *>("ST1");
        auto *Folders = qobject_cast<QFileSystemModel *>(ST1->model());
        QTRY_COMPARE(Folders->filePath(ST1->currentIndex()), Home);
        QTRY_VERIFY(ST1->viewport()->rect().intersects(ST1->visualRect(ST1->currentIndex())));
    }
};

QB_UI_TEST_MAIN(FolderViewsTest)
#include "FolderViewsTest.moc"
