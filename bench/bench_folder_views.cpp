// The folder views of the windows on folders that hold what cannot be read
// like a file: a pipe, a socket, /proc (whose kmsg never ends a read), /dev
// and /sys.  The main window's folder tree and file list show each folder in
// turn until every entry has its type, and the backup project window adds
// the folder with the pipe and the socket to a project.  Target: the GUI
// thread's longest stall < 100 ms.
//
// bench_folder_views (offscreen unless a display is set)
#include "BackupDrives.h"
#include "BackupProjectWindow.h"
#include "HeadlessDialogs.h"
#include "ShellViews.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace qb;

namespace {

// Turns the event loop until Done says yes or Ms have passed.
template <class F> bool Wait(F &&Done, int Ms) {
    QDeadlineTimer Deadline(Ms);
    while (!Done()) {
        if (Deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Every entry of Folder listed with its type (the model's reader is done).
bool Listed(QFileSystemModel *M, const QString &Folder) {
    const QModelIndex Root = M->index(Folder);
    const int Rows = M->rowCount(Root);
    if (Rows == 0) return false;
    for (int R = 0; R < Rows; ++R)
        if (M->index(R, 2, Root).data().toString().isEmpty()) return false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication App(argc, argv);
    QTemporaryDir Tmp;
    const QString Mixed = Tmp.filePath(QStringLiteral("mixed"));
    QDir().mkpath(Mixed + QStringLiteral("/real"));
    const QByteArray Pipe = QFile::encodeName(Mixed + QStringLiteral("/pipe"));
    const QByteArray Sock = QFile::encodeName(Mixed + QStringLiteral("/sock"));
    const int S = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    std::memcpy(Addr.sun_path, Sock.constData(),
                std::min<size_t>(Sock.size(), sizeof Addr.sun_path - 1));
    if (::mkfifo(Pipe.constData(), 0600) != 0 || S < 0 ||
        ::bind(S, reinterpret_cast<sockaddr *>(&Addr), sizeof Addr) != 0) {
        std::fprintf(stderr, "bench_folder_views: cannot make the pipe and the socket\n");
        return 1;
    }

    // A zero-interval timer on the GUI thread: the longest time between two
    // of its turns is the longest stall.
    QElapsedTimer Gap;
    qint64 Longest = 0;
    QTimer Tick;
    Tick.setInterval(0);
    QObject::connect(&Tick, &QTimer::timeout, [&] { Longest = std::max(Longest, Gap.restart()); });

    TShellTree Tree;
    TShellList List;
    Tree.show();
    List.show();
    QElapsedTimer Clock;
    Clock.start();
    Gap.start();
    Tick.start();
    int Failed = 0;
    for (const QString &Folder : {Mixed, QStringLiteral("/proc"), QStringLiteral("/dev"),
                                  QStringLiteral("/sys/class"), Mixed}) {
        if (!QFileInfo(Folder).isDir()) continue;
        Tree.SetFolder(Folder);
        List.SetFolder(Folder);
        const qint64 Before = Longest;
        QElapsedTimer Took;
        Took.start();
        if (!Wait([&] { return Listed(List.Model()->FileSystem(), Folder); }, 30000)) {
            std::printf("%-12s not listed to the end within 30 s\n", qPrintable(Folder));
            ++Failed;
            continue;
        }
        std::printf("%-14s %5d entries listed with their types in %5lld ms, longest stall %lld "
                    "ms\n",
                    qPrintable(Folder == Mixed ? QStringLiteral("pipe+socket") : Folder),
                    List.Model()->FileSystem()->rowCount(List.Model()->FileSystem()->index(Folder)),
                    static_cast<long long>(Took.elapsed()),
                    static_cast<long long>(std::max(Before, Longest)));
    }

    TNoBackupDrives Drives;
    THeadlessDialogs Dialogs{[](const QString &) {}};
    TForm5 Project(Drives, &Dialogs);
    Project.Editor().HomeFolder = Tmp.path();
    Project.Prepare(QStringLiteral("QuarnelBurn"));
    Project.show();
    Project.Editor().AddFolders({Mixed});
    auto *TV1 = Project.findChild<QTreeWidget *>(QStringLiteral("TV1"));
    const auto Top = TV1->findItems(Mixed, Qt::MatchExactly | Qt::MatchRecursive);
    const bool OnlyFolder = Top.size() == 1 && Top[0]->childCount() == 1 &&
                            Top[0]->child(0)->text(0) == QLatin1String("real");
    std::printf("backup project of the pipe+socket folder: %s\n",
                OnlyFolder ? "its one folder only" : "WRONG: not only its folder");
    Wait([] { return false; }, 200); // the windows' last events
    Tick.stop();
    ::close(S);
    std::printf("GUI thread's longest stall: %lld ms over %.1f s (target < 100 ms)\n",
                static_cast<long long>(Longest), Clock.elapsed() / 1000.0);
    return Failed == 0 && OnlyFolder ? 0 : 1;
}
