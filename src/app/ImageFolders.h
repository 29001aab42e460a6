// Where the project's local folders go in the disc image.  The builder puts
// them there, and everything that later looks a folder up in an image (the
// comparison with the imported session, the history log, the restore) must
// ask this one mapping, or a folder whose name Joliet cannot hold is written
// but never found again.
#pragma once

#include <QList>
#include <QString>

#include <cstdint>

namespace qb {

struct TMainState;

// The name a folder left out of the image (or its files) is recorded under
// in the rejects and in the history.
inline const QString RejectedPathMarker = QStringLiteral("*** Rejected path ***");

// The mark (TFEntry::Tag) of an image entry that holds a file of the project,
// put in by the build: what the history records as written.  Other files of
// the image (the disc's identity, the earlier session's) carry none.
constexpr int32_t ProjectFileTag = 1;

// One file or folder the latest image build left out, from the state's
// rejects: its path (a folder's ends with "/") and why.
struct TLeftOutEntry {
    QString Path;
    QString Reason;
};
QList<TLeftOutEntry> LeftOutEntries(const TMainState &State);

// A local folder path with every component made Joliet-safe: ": * ? ;" and
// the backslash (the image's path separator) become "_"
// ("/home/a/Meeting 10:30" -> "/home/a/Meeting 10_30"), and bytes that are
// not UTF-8 as the image carries them (LocalNames.h).
QString JolietPath(const QString &Path);

// A local folder as the image's path keys write it, whole path and
// Joliet-safe: "/home/a/Meeting 10:30/" -> "\home\a\Meeting 10_30\".  A
// trailing separator stays (the image's look-up takes either form).
QString ImageFolderOf(const QString &Folder);

} // namespace qb
