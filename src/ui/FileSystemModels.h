// The local folders and files as the windows show them: the main window's
// folder tree and file list, the backup project window's folder views and
// the session window's restore target.
//
// Their icons and type names come from an entry's name and kind only.  The
// toolkit's own icon provider (and the desktop theme behind it) looks into a
// file whose name says nothing ("kmsg", "README") to learn its type; on a
// file such as /proc/kmsg that read never returns, and the view's model hangs
// with it (the window too, once it waits for the model's reader thread).
// Nothing here opens a file: a regular file gets the icon of its extension,
// a folder the folder icon, a pipe, socket or device a plain icon of its own
// and the word for what it is.
#pragma once

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

class QFileSystemModel;
class QObject;

namespace qb {

// What a directory entry is, from its status alone (links followed).
enum class TEntryKind { Folder, File, Pipe, Socket, Device, BrokenLink, Other };
TEntryKind EntryKind(const QFileInfo &Info);

class TNameIconProvider : public QAbstractFileIconProvider {
public:
    // Made on the GUI thread: the style's icons are taken here, since the
    // models ask for icons from their reader thread.
    TNameIconProvider();
    QIcon icon(IconType Type) const override;
    QIcon icon(const QFileInfo &Info) const override;
    QString type(const QFileInfo &Info) const override;

private:
    QIcon Folder_, File_, Drive_, Special_, Computer_;
};

// The one provider of the program (made at the first call, on the GUI thread,
// and kept for the whole run: the models' reader threads may use it until
// the models are gone).
TNameIconProvider *NameIconProvider();

// A file system model with the name-only icons, listing what Filter says,
// read-only (no view renames or deletes local files).
QFileSystemModel *NewFileSystemModel(QDir::Filters Filter, QObject *Parent);

} // namespace qb
