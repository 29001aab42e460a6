// The session's catalog files in its image: backid/catalog.NNN,
// backid/sha256.NNN and backid/README.txt (Catalog.h gives their texts).
// They are generated files of the image: laid out after every file they
// list and made as the burn (or the image file writer) reaches them, from
// the digests of the very bytes written before them, so the source is read
// once and the catalog says what the disc holds.
#pragma once

#include "Catalog.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace qb {

class TIsoImage;
struct TDEntry;
struct TMainState;
class TMainLogic;

// What a session's catalog says beside its files.
struct TCatalogSession {
    QString Identity;
    int Session = 1;
    QDateTime RunDate; // whole seconds
    QString Project;
    QList<TCatalogLeftOut> LeftOut;
};

// Adds the three files to Dir (the image's backid folder).  Empty when they
// went in; otherwise why not (a left-out entry that a catalog cannot hold is
// dropped from it, and said here too, the files still going in).
QString AddCatalogFiles(TIsoImage &Image, TDEntry *Dir, const TCatalogSession &Session);

// The catalog files of the session the main window's image is built for:
// a backup's identity, session and project, or for a plain burn the volume
// label and the project's name; the run date is now, and becomes the
// session's date in the history.  Empty when they went in, else why not.
QString AddSessionCatalog(TMainLogic &Logic, TDEntry *BackId);

// The left-out rows of a catalog from the rejects of the latest image build.
QList<TCatalogLeftOut> CatalogLeftOut(const TMainState &State);

// The catalog of a session from the files its image laid out and the
// digests the stream took (zeros where none is known yet).
struct TGeneratorInput;
TCatalog SessionCatalog(const TCatalogSession &Session, const TGeneratorInput &In);

} // namespace qb
