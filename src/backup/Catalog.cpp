/*
 * Writes and reads the catalog of one backup session: a header line of seven tab-separated fields,
 * a fixed column line, then one eight-field row per file written or per file or folder left out.
 * CatalogText builds that text, ReadCatalog parses it back with strict checks, and CatalogProblem
 * runs the round trip to find a catalog the writer would produce but the reader rejects. The same
 * files also go into a sha256sum-style checksum list and a readme for the backid folder. For
 * verification, CatalogCheckList matches catalog files against a session directory read from the
 * disc, and CheckedSession maps the verify report back onto every catalog file.
 */
#include "Catalog.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QStringList>

namespace qb {

namespace {

const QByteArray Magic = "QuarnelBurn catalog";
const QByteArray Version = "1";
const QByteArray Columns = "kind\tpath\tsize\tdate\tsha256\tfirst sector\textents\treason";
const QByteArray KindFile = "file";
const QByteArray KindLeftOutFile = "left-out-file";
const QByteArray KindLeftOutFolder = "left-out-folder";
// The header holds magic, version, identity, session, run date, project and start sector; every
// row has one field per name in Columns, the reason last.
constexpr int HeaderFields = 7;
constexpr int RowFields = 8;

// The session is zero-padded to at least three digits but never cut: Numbered("catalog", 7) gives
// "catalog.007" and session 1234 gives "catalog.1234".
QString Numbered(const char *Stem, int Session) {
    return QStringLiteral("%1.%2").arg(QLatin1String(Stem)).arg(Session, 3, 10, QLatin1Char('0'));
}

// Local time with its offset, whole seconds: 2026-12-01T10:00:00+01:00.
QByteArray DateText(const QDateTime &Date) {
    // One offset in seconds drives both the shown time and its suffix: an offset of -16200 gives
    // Minutes 270, hours 4 and minutes 30, so the suffix "-04:30". The format stops at seconds, so
    // milliseconds are dropped.
    int Offset = Date.offsetFromUtc();
    QDateTime At = Date.toOffsetFromUtc(Offset);
    int Minutes = std::abs(Offset) / 60;
    return (At.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
            QStringLiteral("%1%2:%3")
                .arg(Offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(Minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(Minutes % 60, 2, 10, QLatin1Char('0')))
        .toUtf8();
}

// Backslash escapes for a backslash, a line feed, a carriage return and,
// where tabs split fields, a tab.  *Changed says whether any was needed.
QString Escaped(const QString &Text, bool Tabs, bool *Changed = nullptr) {
    QString Out;
    Out.reserve(Text.size());
    // A backslash is always doubled, so an escape written here can never be mistaken for text that
    // already held a backslash. With Tabs false, as for the checksum list, a tab passes through
    // unchanged.
    for (QChar C : Text) {
        const char *Escape = nullptr;
        if (C == QLatin1Char('\\'))
            Escape = "\\\\";
        else if (C == QLatin1Char('\n'))
            Escape = "\\n";
        else if (C == QLatin1Char('\r'))
            Escape = "\\r";
        else if (Tabs && C == QLatin1Char('\t'))
            Escape = "\\t";
        if (!Escape) {
            Out += C;
            continue;
        }
        Out += QLatin1String(Escape);
        if (Changed) *Changed = true;
    }
    return Out;
}

QByteArray Field(const QString &Text) {
    return EscapeCatalogField(Text).toUtf8();
}

// The text of an escaped field, or an Error.
QString Unescape(const QString &Field, QString *Error) {
    // The reverse of Escaped: only the escapes for a backslash, t, n and r are accepted. A raw tab
    // cannot reach here because fields are split on tabs. On failure the result is empty and
    // *Error is set; callers test the error, not the text, since an empty field is valid.
    QString Text;
    Text.reserve(Field.size());
    for (qsizetype I = 0; I < Field.size(); ++I) {
        QChar C = Field[I];
        if (C == QChar(0)) {
            *Error = QStringLiteral("a field holds a NUL character");
            return {};
        }
        if (C == QLatin1Char('\r')) {
            *Error = QStringLiteral("a field holds an unescaped carriage return");
            return {};
        }
        if (C != QLatin1Char('\\')) {
            Text += C;
            continue;
        }
        if (++I == Field.size()) {
            *Error = QStringLiteral("a field ends in a lone backslash");
            return {};
        }
        switch (Field[I].unicode()) {
        case '\\':
            Text += QLatin1Char('\\');
            break;
        case 't':
            Text += QLatin1Char('\t');
            break;
        case 'n':
            Text += QLatin1Char('\n');
            break;
        case 'r':
            Text += QLatin1Char('\r');
            break;
        default:
            *Error = QStringLiteral("unknown escape \"\\%1\"").arg(Field[I]);
            return {};
        }
    }
    return Text;
}

// Whether Text has the shape of Pattern, in which "9" stands for a digit and
// "+" for a sign; any other character stands for itself.
bool Shaped(const QString &Text, QByteArrayView Pattern) {
    // Comparing lengths first keeps every index in range and refuses extra characters:
    // "2026-1-01..." fails on length alone.
    if (Text.size() != Pattern.size()) return false;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const QChar C = Text[I];
        const char P = Pattern[I];
        const bool Fits = P == '9'   ? (C >= QLatin1Char('0') && C <= QLatin1Char('9'))
                          : P == '+' ? (C == QLatin1Char('+') || C == QLatin1Char('-'))
                                     : C == QLatin1Char(P);
        if (!Fits) return false;
    }
    return true;
}

bool ReadNumber(const QString &Text, int64_t Max, int64_t *Value) {
    // Only plain ASCII digits pass, so a sign, spaces or "0x" are refused even where toLongLong
    // would take them; leading zeros are accepted, "007" reads as 7. The 19-digit cap bounds the
    // text, and a 19-digit value above INT64_MAX makes Ok false.
    if (Text.isEmpty() || Text.size() > 19) return false;
    for (QChar C : Text)
        if (C < QLatin1Char('0') || C > QLatin1Char('9')) return false;
    bool Ok = false;
    qlonglong N = Text.toLongLong(&Ok);
    // Max sets the range per field, e.g. INT32_MAX for a session or UINT32_MAX for a sector, all
    // held in the 64-bit value.
    if (!Ok || N > Max) return false;
    *Value = N;
    return true;
}

bool ReadDate(const QString &Text, QDateTime *Date) {
    // The shape demands whole seconds and an explicit offset, so "Z", a fractional second or a
    // missing offset is refused even though Qt's ISO parser would read them.
    if (!Shaped(Text, "9999-99-99T99:99:99+99:99")) return false;
    *Date = QDateTime::fromString(Text, Qt::ISODate);
    // Qt reads 24:00:00 as the next midnight; a catalog never writes it.
    return Date->isValid() && Text.mid(11, 2) != QLatin1String("24");
}

// A disc path: from the root, names between single "/", no "." or "..".
bool GoodPath(const QString &Path) {
    // "/" alone fails on length; "/a//b" or "/a/" yields an empty name and fails; "/a/../b" fails
    // on "..".
    if (Path.size() < 2 || !Path.startsWith(QLatin1Char('/'))) return false;
    const QStringList Names = Path.mid(1).split(QLatin1Char('/'));
    for (const QString &Name : Names)
        if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

QString CatalogFileName(int Session) {
    return Numbered("catalog", Session);
}
QString ChecksumListFileName(int Session) {
    return Numbered("sha256", Session);
}

QString EscapeCatalogField(const QString &Text) {
    return Escaped(Text, true);
}

// Every text field goes through EscapeCatalogField, so a tab or line end in a path, identity,
// project or reason cannot split a field or line. A file row ends with an empty reason and a
// left-out row leaves fields 3 to 7 empty, exactly the shapes ReadCatalog accepts.
QByteArray CatalogText(const TCatalog &Catalog) {
    const TCatalogHeader &H = Catalog.Header;
    QByteArray Text;
    Text += Magic + '\t' + Version + '\t' + Field(H.Identity) + '\t' +
            QByteArray::number(H.Session) + '\t' + DateText(H.RunDate) + '\t' + Field(H.Project) +
            '\t' + QByteArray::number(H.StartSector) + '\n';
    Text += Columns + '\n';
    for (const TCatalogFile &F : Catalog.Files)
        Text += KindFile + '\t' + Field(F.Path) + '\t' + QByteArray::number(qint64(F.Size)) + '\t' +
                DateText(F.Date) + '\t' + QByteArray::fromStdString(Sha256Hex(F.Sha256)) + '\t' +
                QByteArray::number(F.FirstSector) + '\t' + QByteArray::number(F.Extents) + "\t\n";
    for (const TCatalogLeftOut &L : Catalog.LeftOut)
        Text += (L.Folder ? KindLeftOutFolder : KindLeftOutFile) + '\t' + Field(L.Path) +
                "\t\t\t\t\t\t" + Field(L.Reason) + '\n';
    return Text;
}

QString CatalogProblem(const TCatalog &Catalog) {
    return ReadCatalog(CatalogText(Catalog)).Error;
}

TCatalogRead ReadCatalog(QByteArrayView Text) {
    TCatalogRead Result;
    // Clearing the catalog on failure means a caller never gets part of a catalog together with an
    // error.
    auto Fail = [&](int Line, const QString &Why) {
        Result.Catalog = {};
        Result.Error = QStringLiteral("Catalog line %1: %2").arg(Line).arg(Why);
        return Result;
    };

    if (Text.isEmpty()) return Fail(1, QStringLiteral("the catalog is empty"));
    if (!Text.endsWith('\n'))
        return Fail(int(Text.count('\n')) + 1, QStringLiteral("the last line is cut off"));
    QStringList Lines;
    // Since the text ends with a line feed, indexOf always finds one and End is never -1; the
    // final line feed ends the loop without adding an empty line.
    for (qsizetype At = 0; At < Text.size();) {
        qsizetype End = Text.indexOf('\n', At);
        QByteArrayView Raw = Text.sliced(At, End - At);
        At = End + 1;
        // Tolerate CR LF line ends from an editor.
        if (Raw.endsWith('\r')) Raw = Raw.chopped(1);
        // A fresh decoder per line ties a UTF-8 error to that line's number and keeps one bad line
        // from affecting how the next is decoded.
        QStringDecoder Decoder(QStringDecoder::Utf8);
        QString Line = Decoder(Raw);
        if (Decoder.hasError())
            return Fail(int(Lines.size()) + 1, QStringLiteral("the text is not UTF-8"));
        Lines.append(Line);
    }

    // Magic is checked before version, and version before field count, so a catalog of another
    // format is reported by its version rather than by a mismatched count.
    const QStringList Head = Lines[0].split(QLatin1Char('\t'));
    if (Head.size() < 2 || Head[0] != QLatin1String(Magic))
        return Fail(1, QStringLiteral("not a QuarnelBurn catalog"));
    if (Head[1] != QLatin1String(Version))
        return Fail(
            1, QStringLiteral("catalog format \"%1\" is not one this program reads").arg(Head[1]));
    if (Head.size() != HeaderFields)
        return Fail(1, QStringLiteral("the header has %1 fields instead of %2")
                           .arg(Head.size())
                           .arg(HeaderFields));
    TCatalogHeader &H = Result.Catalog.Header;
    QString Why;
    int64_t Number = 0;
    H.Identity = Unescape(Head[2], &Why);
    // The project is unescaped only if the identity succeeded, so Why holds the first error in
    // field order.
    if (Why.isEmpty()) H.Project = Unescape(Head[5], &Why);
    if (!Why.isEmpty()) return Fail(1, Why);
    if (!ReadNumber(Head[3], INT32_MAX, &Number) || Number < 1)
        return Fail(1, QStringLiteral("the session number \"%1\" is not one").arg(Head[3]));
    H.Session = int(Number);
    if (!ReadDate(Head[4], &H.RunDate))
        return Fail(1, QStringLiteral("the run date \"%1\" is not a date").arg(Head[4]));
    // The start sector may be 0 but must fit 32 bits; 4294967296 is refused.
    if (!ReadNumber(Head[6], UINT32_MAX, &Number))
        return Fail(1, QStringLiteral("the start sector \"%1\" is not a sector").arg(Head[6]));
    H.StartSector = uint32_t(Number);

    if (Lines.size() < 2 || Lines[1] != QLatin1String(Columns))
        return Fail(2, QStringLiteral("the column names are missing or wrong"));

    // Only written files are entered in Seen: a path repeated among the left-out rows, or shared
    // by a left-out row and a file, is not refused.
    QSet<QString> Seen;
    for (qsizetype I = 2; I < Lines.size(); ++I) {
        const int LineNo = int(I + 1);
        const QStringList F = Lines[I].split(QLatin1Char('\t'));
        if (F.size() != RowFields)
            return Fail(LineNo,
                        QStringLiteral("%1 fields instead of %2").arg(F.size()).arg(RowFields));
        // The path is checked for every row before its kind is looked at, so a row of unknown kind
        // with a bad path is reported for the path.
        QString Path = Unescape(F[1], &Why);
        if (!Why.isEmpty()) return Fail(LineNo, Why);
        if (!GoodPath(Path))
            return Fail(LineNo,
                        QStringLiteral("\"%1\" is not a path from the disc's root").arg(F[1]));
        if (F[0] == QLatin1String(KindFile)) {
            TCatalogFile File;
            File.Path = Path;
            if (!ReadNumber(F[2], INT64_MAX, &Number))
                return Fail(LineNo, QStringLiteral("the size \"%1\" is not a size").arg(F[2]));
            File.Size = Number;
            if (!ReadDate(F[3], &File.Date))
                return Fail(LineNo, QStringLiteral("the date \"%1\" is not a date").arg(F[3]));
            std::optional<TSha256Digest> Digest = Sha256FromHex(F[4].toStdString());
            // The hex must also be lower case already, so a row whose digest differs from the
            // expected text only in letter case is refused.
            if (!Digest || F[4] != F[4].toLower())
                return Fail(LineNo, QStringLiteral("\"%1\" is not a SHA-256").arg(F[4]));
            File.Sha256 = *Digest;
            if (!ReadNumber(F[5], UINT32_MAX, &Number))
                return Fail(LineNo,
                            QStringLiteral("the first sector \"%1\" is not a sector").arg(F[5]));
            File.FirstSector = uint32_t(Number);
            if (!ReadNumber(F[6], INT32_MAX, &Number))
                return Fail(LineNo,
                            QStringLiteral("the extent count \"%1\" is not a count").arg(F[6]));
            File.Extents = int(Number);
            if (!F[7].isEmpty()) return Fail(LineNo, QStringLiteral("a file written has a reason"));
            if (Seen.contains(Path))
                return Fail(LineNo, QStringLiteral("\"%1\" is listed twice").arg(F[1]));
            Seen.insert(Path);
            Result.Catalog.Files.append(File);
        } else if (F[0] == QLatin1String(KindLeftOutFile) ||
                   F[0] == QLatin1String(KindLeftOutFolder)) {
            // Fields 3 to 7 (indexes 2 to 6) must be empty; the message gives the 1-based field
            // number.
            for (int K = 2; K <= 6; ++K)
                if (!F[K].isEmpty())
                    return Fail(LineNo,
                                QStringLiteral("a row of something left out has field %1 filled")
                                    .arg(K + 1));
            TCatalogLeftOut Left;
            Left.Path = Path;
            Left.Folder = F[0] == QLatin1String(KindLeftOutFolder);
            Left.Reason = Unescape(F[7], &Why);
            if (!Why.isEmpty()) return Fail(LineNo, Why);
            // An empty reason is refused even though it unescapes without error, because every
            // left-out row needs a reason.
            if (Left.Reason.isEmpty())
                return Fail(LineNo, QStringLiteral("something left out has no reason"));
            Result.Catalog.LeftOut.append(Left);
        } else {
            // The unknown kind is cut to 40 characters so an overlong line cannot swell the
            // message.
            return Fail(LineNo, QStringLiteral("unknown kind of row \"%1\"").arg(F[0].left(40)));
        }
    }
    return Result;
}

// Paths lose their leading slash so that "sha256sum -c" run from the disc's root finds them as
// relative names; tabs are not escaped here.
QByteArray ChecksumListText(const TCatalog &Catalog) {
    QByteArray Text;
    for (const TCatalogFile &F : Catalog.Files) {
        bool Changed = false;
        QString Out = Escaped(F.Path.mid(1), false, &Changed);
        // sha256sum's mark for a line whose name carries escapes.
        if (Changed) Text += '\\';
        Text += QByteArray::fromStdString(Sha256Hex(F.Sha256)) + "  " + Out.toUtf8() + '\n';
    }
    return Text;
}

TCatalogCheckList CatalogCheckList(const TCatalog &Catalog,
                                   const std::vector<TVerifyFile> &Directory) {
    // For duplicate paths in the directory, insert replaces the earlier entry, so the last one is
    // matched.
    QHash<QString, const TVerifyFile *> ByPath;
    for (const TVerifyFile &Entry : Directory)
        ByPath.insert(QString::fromStdString(Entry.Path), &Entry);
    TCatalogCheckList List;
    for (const TCatalogFile &F : Catalog.Files) {
        TVerifyFile File{F.Path.toStdString(), uint64_t(F.Size), {}, F.Sha256};
        const TVerifyFile *Entry = ByPath.value(F.Path);
        // A file absent from the directory but in one extent can still be read at the catalog's
        // first sector for its size; with several extents its layout is unknown, so it is listed
        // as lost.
        if (!Entry) {
            if (F.Extents > 1) {
                List.Lost.append(
                    {F.Path, QStringLiteral("not in the session's directory, and in %1 extents")
                                 .arg(F.Extents)});
                continue;
            }
            File.Extents = {{F.FirstSector, uint64_t(F.Size)}};
            List.NotInDirectory.append(F.Path);
        } else {
            // An entry without extents counts as sector 0; a zero-size file's sector is never
            // compared, so an empty file matches on size alone.
            const uint32_t First = Entry->Extents.empty() ? 0 : Entry->Extents.front().Lba;
            if (Entry->Size != uint64_t(F.Size) || (F.Size > 0 && First != F.FirstSector)) {
                List.Lost.append(
                    {F.Path, QStringLiteral("the directory has %1 bytes at sector %2, the catalog "
                                            "%3 bytes at sector %4")
                                 .arg(Entry->Size)
                                 .arg(First)
                                 .arg(F.Size)
                                 .arg(F.FirstSector)});
                continue;
            }
            File.Extents = Entry->Extents;
        }
        List.Files.push_back(std::move(File));
    }
    return List;
}

// List.Files and Report.Files are paired by index, and only the shorter length is mapped. A
// catalog file missing from the list or beyond the report keeps Differs with BadLba 0.
TCheckedSession CheckedSession(const TCatalog &Catalog, const TCatalogCheckList &List,
                               const TVerifyReport &Report) {
    TCheckedSession Session{Catalog.Header.Identity.toStdString(), Catalog.Header.Session, {}};
    QHash<QString, size_t> Checked;
    for (size_t I = 0; I < List.Files.size() && I < Report.Files.size(); ++I)
        Checked.insert(QString::fromStdString(List.Files[I].Path), I);
    for (const TCatalogFile &F : Catalog.Files) {
        // A file the disc could not be asked for does not hold what the
        // catalog says it holds.
        TCheckedFile File{F.Path.toStdString(), F.FirstSector, F.Sha256, TVerifyStatus::Differs, 0};
        auto It = Checked.constFind(F.Path);
        if (It != Checked.constEnd()) {
            File.Status = Report.Files[*It].Status;
            File.BadLba = Report.Files[*It].BadLba;
        }
        Session.Files.push_back(std::move(File));
    }
    return Session;
}

// With an empty identity the text describes a plain disc and omits the identity and project lines;
// the file names come from the same Numbered helper as the real files.
QByteArray ReadmeText(const TCatalogHeader &H) {
    const QString Catalog = CatalogFileName(H.Session);
    const QString Sums = ChecksumListFileName(H.Session);
    const QString Start = QString::number(H.StartSector);
    QStringList L;
    if (H.Identity.isEmpty()) {
        L << QStringLiteral("This disc was written by QuarnelBurn.");
    } else {
        L << QStringLiteral("This is a backup disc written by QuarnelBurn.") << QString()
          << QStringLiteral("Disc identity:   %1").arg(H.Identity)
          << QStringLiteral("Backup project:  %1").arg(H.Project);
    }
    L << QStringLiteral("Session:         %1, written %2")
             .arg(H.Session)
             .arg(QString::fromUtf8(DateText(H.RunDate)))
      << QStringLiteral("First sector:    %1").arg(Start) << QString()
      << QStringLiteral("It is a plain ISO 9660 disc with Joliet names: no special program is")
      << QStringLiteral("needed to read it.  Each session adds to the folder backid:") << QString()
      << QStringLiteral("  catalog.NNN  the files session NNN wrote (path, size, date, SHA-256,")
      << QStringLiteral("               first sector, extents) and the files and folders it")
      << QStringLiteral("               left out, with the reason; UTF-8 text, tab-separated")
      << QStringLiteral("  sha256.NNN   the SHA-256 of every file session NNN wrote")
      << QStringLiteral("  quarnel.dki  the disc's identity (backup discs)") << QString()
      << QStringLiteral("RESTORE") << QString()
      << QStringLiteral("Mount the disc; the newest session shows every file on it:") << QString()
      << QStringLiteral("    sudo mount -o ro /dev/sr0 /mnt")
      << QStringLiteral("    cp -a /mnt/home/... ~/restored/") << QString()
      << QStringLiteral("or copy everything out with xorriso:") << QString()
      << QStringLiteral("    xorriso -osirrox on -indev /dev/sr0 -extract / ~/restored")
      << QString()
      << QStringLiteral("An earlier session shows the disc as it was then; its first sector is")
      << QStringLiteral("the last field of the first line of its catalog:") << QString()
      << QStringLiteral("    sudo mount -o ro,sbsector=FIRST /dev/sr0 /mnt")
      << QStringLiteral("    xorriso -load sbsector FIRST -osirrox on -indev /dev/sr0 \\")
      << QStringLiteral("            -extract / ~/restored") << QString()
      << QStringLiteral("7z and bsdtar read the volume at sector 16 (on a write-once disc with")
      << QStringLiteral("several sessions, the first one); they suit an image file of a session:")
      << QString() << QStringLiteral("    7z x -o$HOME/restored session.iso")
      << QStringLiteral("    bsdtar -xf session.iso -C ~/restored") << QString()
      << QStringLiteral("CHECK") << QString()
      << QStringLiteral("In the root of the mounted disc, or of a copy of it:") << QString()
      << QStringLiteral("    cd /mnt && sha256sum -c backid/%1").arg(Sums) << QString()
      << QStringLiteral("Every file session %1 wrote is reported OK, a changed or damaged one")
             .arg(H.Session)
      << QStringLiteral("FAILED.  An earlier session's list (sha256.NNN) is checked the same way")
      << QStringLiteral("with that session mounted; checked against the newest session, files a")
      << QStringLiteral("later session replaced are reported FAILED although they are intact.")
      << QStringLiteral("The catalog %1 says which file lies where.").arg(Catalog) << QString();
    // The list ends with an empty string, so the joined text ends with a line feed.
    return L.join(QLatin1Char('\n')).toUtf8();
}

} // namespace qb
