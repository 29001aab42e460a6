/*
 * Gives the file system models their icons and type words from an entry's kind and name alone.
 * EntryKind sorts an entry into a folder, a regular file or one of the special kinds.
 * TNameIconProvider maps that kind to icons taken once at construction, and a regular file to a
 * type word matched by extension. NameIconProvider hands out the single shared provider, and
 * NewFileSystemModel wires it into each new read-only model.
 */
#include "FileSystemModels.h"

#include "Icons.h"
#include "WindowIcons.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QStyle>

#include <sys/stat.h>

namespace qb {

TEntryKind EntryKind(const QFileInfo &Info) {
    if (Info.isDir()) return TEntryKind::Folder;
    if (Info.isFile()) return TEntryKind::File;
    // QFileInfo tells regular files and folders only; the rest from stat
    // (which reads the entry's status, never its contents).
    struct stat St {};
    // stat follows symbolic links, so a link to a pipe reports Pipe. When stat fails, a link
    // counts as broken and anything else counts as Other.
    if (::stat(QFile::encodeName(Info.absoluteFilePath()).constData(), &St) != 0)
        return Info.isSymLink() ? TEntryKind::BrokenLink : TEntryKind::Other;
    if (S_ISFIFO(St.st_mode)) return TEntryKind::Pipe;
    if (S_ISSOCK(St.st_mode)) return TEntryKind::Socket;
    if (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode)) return TEntryKind::Device;
    return TEntryKind::Other;
}

TNameIconProvider::TNameIconProvider() {
    UseIconThemes();
    QStyle *S = QApplication::style();
    Folder_ = ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
    File_ = S->standardIcon(QStyle::SP_FileIcon);
    Drive_ = ThemeIcon(QStringLiteral("drive-harddisk"), QStyle::SP_DriveHDIcon);
    Special_ = ThemeIcon(QStringLiteral("text-x-generic"), QStyle::SP_FileIcon);
    Computer_ = ThemeIcon(QStringLiteral("computer"), QStyle::SP_ComputerIcon);
    setOptions(DontUseCustomDirectoryIcons);
}

// Every type other than Computer, Drive and Folder, such as Trashcan, Network or File, gets the
// plain file icon.
QIcon TNameIconProvider::icon(IconType Type) const {
    switch (Type) {
    case Computer:
        return Computer_;
    case Drive:
        return Drive_;
    case Folder:
        return Folder_;
    default:
        return File_;
    }
}

QIcon TNameIconProvider::icon(const QFileInfo &Info) const {
    // Roots are tested first, so "/" shows as a drive rather than as a folder.
    if (Info.isRoot()) return Drive_;
    switch (EntryKind(Info)) {
    case TEntryKind::Folder:
        return Folder_;
    case TEntryKind::File:
        // Only the name goes to FileTypeIcon, with the plain file icon passed as its fallback.
        return FileTypeIcon(Info.fileName(), File_);
    default:
        return Special_;
    }
}

QString TNameIconProvider::type(const QFileInfo &Info) const {
    if (Info.isRoot()) return QStringLiteral("Drive");
    switch (EntryKind(Info)) {
    case TEntryKind::Folder:
        return QStringLiteral("Folder");
    case TEntryKind::File: {
        static const QMimeDatabase Mime;
        // MatchExtension looks at the name only. For example, "notes.txt" yields the text type's
        // comment, while "README" matches no extension, gets the default type and reads "File".
        const QMimeType T = Mime.mimeTypeForFile(Info.fileName(), QMimeDatabase::MatchExtension);
        if (T.isDefault() || T.comment().isEmpty()) return QStringLiteral("File");
        return T.comment();
    }
    case TEntryKind::Pipe:
        return QStringLiteral("Pipe");
    case TEntryKind::Socket:
        return QStringLiteral("Socket");
    case TEntryKind::Device:
        return QStringLiteral("Device");
    case TEntryKind::BrokenLink:
        return QStringLiteral("Link to nothing");
    case TEntryKind::Other:
        break;
    }
    return QStringLiteral("Unknown");
}

// Every model shares this one provider, so its icons are taken only once.
TNameIconProvider *NameIconProvider() {
    // Never freed: a reader thread of a model that outlives a window may
    // still ask it for an icon while the program ends.
    static TNameIconProvider *const Provider = new TNameIconProvider;
    return Provider;
}

QFileSystemModel *NewFileSystemModel(QDir::Filters Filter, QObject *Parent) {
    auto *Model = new QFileSystemModel(Parent);
    Model->setOption(QFileSystemModel::DontUseCustomDirectoryIcons);
    Model->setIconProvider(NameIconProvider());
    Model->setFilter(Filter);
    Model->setReadOnly(true);
    return Model;
}

} // namespace qb
