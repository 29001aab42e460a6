// The files a backup session leaves in backid/ beside quarnel.dki, so that
// the disc explains itself without this program or its history database:
//
//   catalog.NNN  every file session NNN wrote (path, size, date, SHA-256,
//                first sector, extent count) and every file or folder it
//                left out, with the reason; UTF-8, tab-separated
//   sha256.NNN   the SHA-256 of each file session NNN wrote, in the form
//                `sha256sum -c backid/sha256.NNN` accepts in the disc's root
//   README.txt   what the disc is and how to restore and check it with
//                ordinary tools (each session writes it anew)
//
// NNN is the session number with at least three digits.  Each session's
// catalog and list keep their own names, so the last session shows them all.
//
// Catalog text: one record a line, lines ending in LF, fields split by TAB.
//
//   line 1   "QuarnelBurn catalog", format "1", disc identity, session number,
//            run date, project name, the session's first sector
//   line 2   the column names: kind, path, size, date, sha256, first sector,
//            extents, reason
//   rows     "file" with path, size, date, SHA-256 (64 lower-case hex
//            digits), first sector, extent count and an empty reason; or
//            "left-out-file" / "left-out-folder" with the path, five empty
//            fields and the reason
//
// Dates are local times with their offset from UTC (ISO 8601, whole
// seconds).  Paths are the disc's paths from its root as a mounted disc
// shows them, "/" between names.  In every text field a backslash is written "\\", a TAB "\t", a
// line feed "\n" and a carriage return "\r"; no other character is escaped and no other escape is
// read.
//
// The texts' lengths do not depend on the digests (always 64 digits), so an
// image can lay these files out, after the files they list, before the
// digests are known, and fill them in as the files stream past.
#pragma once

#include "Sha256.h"
#include "Verifier.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qb {

inline const QString CatalogReadmeName = QStringLiteral("README.txt");

// "catalog.003", "sha256.003" for session 3 (at least three digits).
QString CatalogFileName(int Session);
QString ChecksumListFileName(int Session);

struct TCatalogHeader {
    QString Identity;
    int Session = 0;
    QDateTime RunDate;
    QString Project;
    uint32_t StartSector = 0;
};

struct TCatalogFile {
    QString Path; // from the disc's root: "/home/alice/a.txt"
    int64_t Size = 0;
    QDateTime Date;
    TSha256Digest Sha256{};
    uint32_t FirstSector = 0;
    int Extents = 1;
};

struct TCatalogLeftOut {
    QString Path;
    bool Folder = false;
    QString Reason;
};

struct TCatalog {
    TCatalogHeader Header;
    QList<TCatalogFile> Files;
    QList<TCatalogLeftOut> LeftOut;
};

QByteArray CatalogText(const TCatalog &Catalog);

// Why the catalog's text would not read back (a date that is not valid or
// not within years 0 to 9999, a session below 1, a path not from the root
// or holding "." or "..", a NUL, a missing reason, a path twice), in the
// reader's words and with the line the text would have; empty when none.
// Check before writing: the text is written as it is given.
QString CatalogProblem(const TCatalog &Catalog);

struct TCatalogRead {
    TCatalog Catalog;
    QString Error; // empty when the text was a whole, well-formed catalog
    explicit operator bool() const { return Error.isEmpty(); }
};

// Reads a catalog; anything malformed (a missing or foreign header, a row
// with the wrong number of fields, a bad escape, a number or date or digest
// that is not one, text that is not UTF-8, a path twice) gives an Error that
// names the line, and no partial catalog.
TCatalogRead ReadCatalog(QByteArrayView Text);

// The checksum list of the catalog's files, paths relative to the disc's
// root.  A name holding a backslash, line feed or carriage return is written
// as sha256sum writes it: the line starts with "\" and the name has "\\",
// "\n" and "\r" in their place.
QByteArray ChecksumListText(const TCatalog &Catalog);

// The plain README of a disc whose newest session has this header.
QByteArray ReadmeText(const TCatalogHeader &Header);

// ---- Checking a session against its catalog ---------------------------------

// What to read to check a session's catalog.  Each file's extents come from
// the session's directory (Directory, found by path, its Expected ignored);
// where the directory lacks a file of one extent, the catalog's first
// sector and size place it, so a damaged directory does not hide the data.
// A file the disc cannot be asked for is listed in Lost with the reason: not
// in the directory and in several extents, or found there at another first
// sector or with another size than the catalog gives.
struct TCatalogCheckList {
    std::vector<TVerifyFile> Files;      // Path in UTF-8, Expected from the catalog
    QStringList NotInDirectory;          // placed by the catalog alone
    QList<QPair<QString, QString>> Lost; // path, why
};
TCatalogCheckList CatalogCheckList(const TCatalog &Catalog,
                                   const std::vector<TVerifyFile> &Directory);

// The session as checked, for the list of damaged files with their intact
// earlier copies: every catalog file with its verdict from Report (over
// List.Files), the lost ones as differing.
TCheckedSession CheckedSession(const TCatalog &Catalog, const TCatalogCheckList &List,
                               const TVerifyReport &Report);

// The escaping of catalog fields, for the text above.
QString EscapeCatalogField(const QString &Text);

} // namespace qb
