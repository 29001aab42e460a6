/*
 * Builds the SQL the find-file window runs against the backup history, and the text of it shown in
 * an editable pane. SearchSql, RollBackListSql, RollBackSql and TrimSql return statement lines
 * plus named values. SqlPaneText appends the values as "-- :name = value" lines, and ParseSqlPane
 * reads such a pane back into lines and typed values, so an edited pane runs with the same
 * parameters. TFindFile keeps the connection settings that Create and its Connect task read, and
 * opens the store on demand through Open. It also keeps the last Results and PaneText, and drives
 * restores: Recover and RollBack ask for a target, then Restore hands each chosen row to a
 * TRestorer.
 */
#include "FindFile.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace qb {

namespace {

// Every result starts with these fields; the REJECTED and TEST aliases are the names
// RestoreSummary and Restore look up.
const QStringList SelectedFields = {
    QStringLiteral("SELECT"),
    QStringLiteral("    FILE_NAME,"),
    QStringLiteral("    FILE_DATE,"),
    QStringLiteral("    BACKUP_DATE,"),
    QStringLiteral("    FILE_SIZE,"),
    QStringLiteral("    REJECTED_FILE as REJECTED,"),
    QStringLiteral("    TEST_WRITE as TEST,"),
};

// The millisecond part lets a timestamp written to the pane come back exactly; ParsePaneValue
// tries this format first.
const QString PaneDateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

QString Quoted(const QString &S) {
    QString Q = S;
    // A quote inside is doubled, so O'Neil becomes 'O''Neil'.
    Q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + Q + QLatin1Char('\'');
}

// Characters that would break a value's line in the pane, or hide in it:
// line ends and the other controls, and the Unicode line separators.
bool Breaks(QChar C) {
    const char16_t U = C.unicode();
    // Takes the C0 controls, DEL, the C1 controls 0x80 to 0x9F, and U+2028/U+2029.
    return U < 0x20 || U == 0x7F || (U >= 0x80 && U <= 0x9F) || U == 0x2028 || U == 0x2029;
}

// A text with such characters is shown as an escape string, E'a\nb', so
// that it stays on its one line and comes back as it was.
QString EscapedQuoted(const QString &S) {
    QString Q = QStringLiteral("E'");
    for (const QChar C : S) {
        if (C == QLatin1Char('\\'))
            Q += QStringLiteral("\\\\");
        else if (C == QLatin1Char('\''))
            Q += QStringLiteral("''");
        else if (C == QLatin1Char('\n'))
            Q += QStringLiteral("\\n");
        else if (C == QLatin1Char('\r'))
            Q += QStringLiteral("\\r");
        else if (C == QLatin1Char('\t'))
            Q += QStringLiteral("\\t");
        else if (Breaks(C))
            Q += QStringLiteral("\\u%1").arg(int(C.unicode()), 4, 16, QLatin1Char('0'));
        else
            Q += C;
    }
    return Q + QLatin1Char('\'');
}

QString PaneValue(const QVariant &V) {
    // Timestamps, strings and anything else get different forms; an integer becomes its digits,
    // which ParsePaneValue turns back into a number.
    if (V.metaType() == QMetaType::fromType<QDateTime>())
        return QStringLiteral("TIMESTAMP ") + Quoted(V.toDateTime().toString(PaneDateFormat));
    if (V.metaType() == QMetaType::fromType<QString>()) {
        const QString S = V.toString();
        return std::any_of(S.begin(), S.end(), Breaks) ? EscapedQuoted(S) : Quoted(S);
    }
    return V.toString();
}

// The text of an escape string's inside; nullopt when an escape is not one
// EscapedQuoted writes.
std::optional<QString> Unescaped(const QString &Inside) {
    QString Out;
    for (qsizetype I = 0; I < Inside.size(); ++I) {
        const QChar C = Inside[I];
        // A doubled quote stands for one quote; a lone quote is kept as it is.
        if (C == QLatin1Char('\'') && I + 1 < Inside.size() && Inside[I + 1] == C) {
            Out += C;
            ++I;
            continue;
        }
        if (C != QLatin1Char('\\')) {
            Out += C;
            continue;
        }
        // A backslash as the last character has nothing to escape, so the whole text is rejected.
        if (++I >= Inside.size()) return std::nullopt;
        const QChar E = Inside[I];
        if (E == QLatin1Char('\\'))
            Out += E;
        else if (E == QLatin1Char('n'))
            Out += QLatin1Char('\n');
        else if (E == QLatin1Char('r'))
            Out += QLatin1Char('\r');
        else if (E == QLatin1Char('t'))
            Out += QLatin1Char('\t');
        else if (E == QLatin1Char('u') && I + 4 < Inside.size()) {
            bool Ok = false;
            const uint Code = Inside.mid(I + 1, 4).toUInt(&Ok, 16);
            if (!Ok) return std::nullopt;
            Out += QChar(char16_t(Code));
            I += 4;
        } else {
            return std::nullopt;
        }
    }
    return Out;
}

QVariant ParsePaneValue(const QString &Text) {
    // The quoted text is tried with three formats, longest first. If none fits, the inner text is
    // kept as a plain string.
    static const QRegularExpression Stamp(QStringLiteral("^TIMESTAMP\\s*'(.*)'$"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (const auto M = Stamp.match(Text); M.hasMatch()) {
        for (const QString &F : {PaneDateFormat, QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                 QStringLiteral("yyyy-MM-dd")}) {
            QDateTime D = QDateTime::fromString(M.captured(1), F);
            if (D.isValid()) return D;
        }
        return M.captured(1);
    }
    // The size of at least 3 keeps the bare text E' from counting as both its own opening and
    // closing quote.
    if (Text.size() >= 3 && Text.startsWith(QLatin1String("E'"), Qt::CaseInsensitive) &&
        Text.endsWith(QLatin1Char('\''))) {
        if (const auto S = Unescaped(Text.mid(2, Text.size() - 3))) return *S;
        // An escape Unescaped does not know leaves the whole text, E and quotes included, as the
        // value.
        return Text;
    }
    // The size of at least 2 keeps a single ' from being read as an empty quoted string.
    if (Text.size() >= 2 && Text.startsWith(QLatin1Char('\'')) &&
        Text.endsWith(QLatin1Char('\''))) {
        QString S = Text.mid(1, Text.size() - 2);
        S.replace(QStringLiteral("''"), QStringLiteral("'"));
        return S;
    }
    bool Ok = false;
    // Only whole integers become numbers; text such as 1.5 or NULL stays a string.
    const qlonglong N = Text.toLongLong(&Ok);
    if (Ok) return N;
    return Text;
}

} // namespace

// Puts a backslash before each character LIKE treats specially, to match the ESCAPE '\' in
// SearchSql; "a_b%" becomes "a\_b\%".
QString LikeEscaped(const QString &Text) {
    QString Out;
    for (const QChar C : Text) {
        if (C == QLatin1Char('\\') || C == QLatin1Char('%') || C == QLatin1Char('_'))
            Out += QLatin1Char('\\');
        Out += C;
    }
    return Out;
}

namespace {

// Whether the name holds a letter outside A-Z that has another case.
bool HasCaseOutsideAscii(const QString &Name) {
    // Works on UCS-4 code points, so a letter outside the BMP is checked whole rather than as two
    // surrogates.
    for (const char32_t C : Name.toUcs4())
        if (C > 0x7F &&
            (QChar::toUpper(C) != C || QChar::toLower(C) != C || QChar::toTitleCase(C) != C))
            return true;
    return false;
}

// A GLOB pattern that matches the name in any case: each letter becomes the
// set of its cases ("[üÜ]"), the pattern characters stand for themselves.
QString AnyCaseGlob(const QString &Name) {
    QString Out;
    for (const char32_t C : Name.toUcs4()) {
        QList<char32_t> Forms{C};
        // Forms starts with the character itself and adds each distinct lower, upper and title
        // form; a digit stays a one-element list.
        for (const char32_t F : {QChar::toLower(C), QChar::toUpper(C), QChar::toTitleCase(C)})
            if (!Forms.contains(F)) Forms << F;
        // A one-form character is still put in a set when it is *, ? or [, so GLOB takes it
        // literally; "a*" becomes "[aA][*]".
        if (Forms.size() > 1 || C == U'*' || C == U'?' || C == U'[') {
            Out += QLatin1Char('[');
            for (const char32_t F : Forms)
                Out += QString::fromUcs4(&F, 1);
            Out += QLatin1Char(']');
        } else {
            Out += QString::fromUcs4(&C, 1);
        }
    }
    return Out;
}

} // namespace

namespace {

// The last selected fields: the project, with Machines the machine of the
// row's disc, with Reasons why a reject row was left out.
QStringList LastFields(bool Machines, bool Reasons = false) {
    // PROJECT_NAME is always last but for the optional MACHINE and REASON subqueries.
    QStringList L = {QStringLiteral("    PROJECT_NAME")};
    if (Machines)
        L << QStringLiteral("    (SELECT MACHINE FROM BACKDISC WHERE BACKDISC.DISK_ID = "
                            "BACKHIST.DISK_ID) AS MACHINE");
    if (Reasons)
        L << QStringLiteral("    (SELECT MAX(REASON) FROM BACKREASON")
          << QStringLiteral("     WHERE BACKREASON.BACKUP_DATE = BACKHIST.BACKUP_DATE")
          << QStringLiteral("     AND BACKREASON.DISK_ID = BACKHIST.DISK_ID")
          << QStringLiteral("     AND BACKREASON.SESSION_NO = BACKHIST.SESSION_NO")
          << QStringLiteral("     AND BACKREASON.FILE_PATH = BACKHIST.FILE_PATH")
          << QStringLiteral("     AND BACKREASON.FILE_NAME = BACKHIST.FILE_NAME) AS REASON");
    // A comma after each field but the last (a field may take lines).
    for (int I = 0; I + 1 < L.size(); ++I)
        if (!L[I + 1].startsWith(QLatin1String("     "))) L[I] += QLatin1Char(',');
    return L;
}

} // namespace

TSearchTraits TSearchTraits::Of(IHistoryStore &Store) {
    // The values are brace-initialised, so their order must match the order of TSearchTraits'
    // members.
    return {Store.HasNameIndex(), Store.FoldsOnlyAscii(), Store.HasDiscTable(),
            Store.PartsByTrigrams(), Store.HasReasonTable()};
}

// The name condition is chosen in this order: a short partial name on a trigram store uses
// POSITION, a partial name uses GLOB or LIKE (with the name index when it can help), and a whole
// name uses GLOB or equality. A date range or the rejected rows follow.
THistorySql SearchSql(const TFindCriteria &C, const TSearchTraits &T) {
    THistorySql S;
    S.Lines = SelectedFields;
    S.Lines << QStringLiteral("    SESSION_NO,") << QStringLiteral("    DISK_ID,")
            << QStringLiteral("    FILE_PATH,") << LastFields(T.Machines, C.Rejects && T.Reasons)
            << QStringLiteral("FROM") << QStringLiteral("    BACKHIST") << QStringLiteral("WHERE");
    // The name is lowered once here, to compare with LOWER(FILE_NAME) or to build the GLOB sets.
    const QString Name = C.Name.toLower();
    // SQLite's LOWER() and LIKE leave "Ü" as it is: such names go to a GLOB.
    const bool Glob = T.AsciiFold && HasCaseOutsideAscii(Name);
    // Code points are counted, so a character outside the BMP counts once; "ab" is short and has
    // no run of three characters for an index to use.
    const bool Short = Name.toUcs4().size() < 3;
    if (C.Partial && Short && T.Trigrams) {
        // POSITION finds the text literally, so neither % nor _ needs escaping here.
        S.Lines << QStringLiteral("    POSITION(:name IN LOWER(FILE_NAME)) > 0");
        // Nothing typed is the empty text, which every name holds (a null
        // one would be bound as NULL, which none does).
        S.Values << qMakePair(QStringLiteral(":name"),
                              QVariant(Name.isNull() ? QString(QLatin1String("")) : Name));
    } else if (C.Partial) {
        if (Glob) {
            S.Lines << QStringLiteral("    FILE_NAME GLOB :name");
            S.Values << qMakePair(
                QStringLiteral(":name"),
                QVariant(QLatin1Char('*') + AnyCaseGlob(Name) + QLatin1Char('*')));
        } else {
            S.Lines << QStringLiteral("    LOWER(FILE_NAME) LIKE :name ESCAPE '\\'");
            S.Values << qMakePair(
                QStringLiteral(":name"),
                QVariant(QLatin1Char('%') + LikeEscaped(Name) + QLatin1Char('%')));
        }
        // The index finds the rows whose name holds every run of three
        // characters of the typed text in order (without case); the LIKE
        // above still decides, so the result is the plain scan's.
        if (T.NameIndex && !Short) {
            QString Phrase = Name;
            // The text goes inside a double-quoted phrase, so its own double quotes are doubled:
            // ab"cd becomes "ab""cd".
            Phrase.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            S.Lines << QStringLiteral("AND")
                    << QStringLiteral("    rowid IN (SELECT rowid FROM BACKHIST_NAMES")
                    << QStringLiteral("              WHERE BACKHIST_NAMES MATCH :parts)");
            S.Values << qMakePair(QStringLiteral(":parts"),
                                  QVariant(QLatin1Char('"') + Phrase + QLatin1Char('"')));
        }
    } else if (Glob) {
        S.Lines << QStringLiteral("    FILE_NAME GLOB :name");
        // Without stars, the GLOB must match the whole name.
        S.Values << qMakePair(QStringLiteral(":name"), QVariant(AnyCaseGlob(Name)));
    } else {
        S.Lines << QStringLiteral("    LOWER(FILE_NAME) = :name");
        S.Values << qMakePair(QStringLiteral(":name"), QVariant(Name));
    }
    // A name condition always comes first, so the AND always joins two conditions.
    S.Lines << QStringLiteral("AND");
    if (C.Rejects) {
        // A rejects search has no date range and takes every rejected row whatever its date.
        S.Lines << QStringLiteral("    REJECTED_FILE = 'Y'");
    } else {
        // The whole end day: up to midnight after it.
        S.Lines << QStringLiteral("    FILE_DATE >= :start") << QStringLiteral("AND")
                << QStringLiteral("    FILE_DATE <= :end");
        // The start is the first day at 00:00 local time.
        S.Values << qMakePair(QStringLiteral(":start"),
                              QVariant(QDateTime(C.Start, QTime(0, 0), Qt::LocalTime)));
        // The end is the day after End at 00:00, compared with <=, so a file stamped exactly at
        // that midnight is also found.
        S.Values << qMakePair(QStringLiteral(":end"),
                              QVariant(QDateTime(C.End.addDays(1), QTime(0, 0), Qt::LocalTime)));
    }
    // Copies of the same name stay together, by date and then by session.
    S.Lines << QStringLiteral("ORDER BY") << QStringLiteral("    FILE_NAME,")
            << (C.Descending ? QStringLiteral("    FILE_DATE DESC,")
                             : QStringLiteral("    FILE_DATE,"))
            << QStringLiteral("    SESSION_NO");
    return S;
}

// The runs, newest first, each found from the one after it through the
// index of BACKUP_DATE: a few thousand look-ups however many rows the runs
// wrote, where a DISTINCT would read every row's date.  Each run's project
// and counts come from its row in the table of runs; a run that table does
// not hold (or all of them, without the table) is counted in BACKHIST,
// through the same index.
THistorySql RollBackListSql(bool Runs) {
    // Counted in BACKHIST: one look-up through the index a value.
    const auto OfRun = [](const char *What, const char *Where) {
        // The Where text must begin with a space and AND, e.g. " AND TEST_WRITE = 'Y'", because it
        // is pasted directly after the date comparison.
        return QStringLiteral(
                   "(SELECT %1 FROM BACKHIST H WHERE H.BACKUP_DATE = RUNS.BACKUP_DATE%2)")
            .arg(QLatin1String(What), QLatin1String(Where));
    };
    // One row a run, newest first: its date, its project and the files a
    // roll back of it restores (rejects and test writes restore nothing),
    // and its rows of a test write.
    const QString Project = OfRun("MIN(PROJECT_NAME)", "");
    const QString Files = OfRun("COUNT(*)", " AND REJECTED_FILE = 'N' AND TEST_WRITE = 'N'");
    const QString Tests = OfRun("COUNT(*)", " AND TEST_WRITE = 'Y'");
    // With a run table, a run that the LEFT JOIN matched reads R's column of the same name as the
    // alias, so BACKRUN must have PROJECT_NAME, FILES and TESTS columns. A run it did not match
    // falls back to counting.
    const auto Value = [Runs](const QString &Counted, const char *Field) {
        if (!Runs) return QStringLiteral("    ") + Counted + QStringLiteral(" AS ") + Field;
        return QStringLiteral("    CASE WHEN R.BACKUP_DATE IS NULL THEN %1 ELSE R.%2 END AS %2")
            .arg(Counted, QLatin1String(Field));
    };
    THistorySql S;
    // The seed is the newest date. Each step takes the next lower date through the index, with
    // LIMIT 1. When none is left, the subquery yields NULL, and that row ends the recursion
    // through IS NOT NULL. An empty BACKHIST gives a NULL seed and so no runs.
    S.Lines << QStringLiteral("WITH RECURSIVE RUNS (BACKUP_DATE) AS (")
            << QStringLiteral("    SELECT MAX(BACKUP_DATE) FROM BACKHIST")
            << QStringLiteral("    UNION ALL")
            << QStringLiteral("    SELECT (SELECT BACKUP_DATE FROM BACKHIST")
            << QStringLiteral("            WHERE BACKUP_DATE < RUNS.BACKUP_DATE")
            << QStringLiteral("            ORDER BY BACKUP_DATE DESC LIMIT 1)")
            << QStringLiteral("    FROM RUNS WHERE RUNS.BACKUP_DATE IS NOT NULL")
            << QStringLiteral(")") << QStringLiteral("SELECT")
            << QStringLiteral("    RUNS.BACKUP_DATE AS BACKUP_DATE,")
            << Value(Project, "PROJECT_NAME") + QLatin1Char(',')
            << Value(Files, "FILES") + QLatin1Char(',') << Value(Tests, "TESTS")
            << QStringLiteral("FROM RUNS");
    if (Runs) S.Lines << QStringLiteral("LEFT JOIN BACKRUN R ON R.BACKUP_DATE = RUNS.BACKUP_DATE");
    // Drops the final NULL row the recursion produces.
    S.Lines << QStringLiteral("WHERE RUNS.BACKUP_DATE IS NOT NULL")
            << QStringLiteral("ORDER BY RUNS.BACKUP_DATE DESC");
    return S;
}

QString HistoryColumnCaption(const QString &Column) {
    static const QHash<QString, QString> Words = {
        {QStringLiteral("FILE_NAME"), QStringLiteral("Name")},
        {QStringLiteral("FILE_PATH"), QStringLiteral("Folder")},
        {QStringLiteral("FILE_SIZE"), QStringLiteral("Size")},
        {QStringLiteral("FILE_DATE"), QStringLiteral("Date")},
        {QStringLiteral("DISK_ID"), QStringLiteral("Disc")},
        {QStringLiteral("SESSION_NO"), QStringLiteral("Session")},
        {QStringLiteral("REJECTED"), QStringLiteral("Left out")},
        {QStringLiteral("REJECTED_FILE"), QStringLiteral("Left out")},
        {QStringLiteral("BACKUP_DATE"), QStringLiteral("Backed up")},
        {QStringLiteral("TEST"), QStringLiteral("Test write")},
        {QStringLiteral("TEST_WRITE"), QStringLiteral("Test write")},
        {QStringLiteral("PROJECT_NAME"), QStringLiteral("Project")},
        {QStringLiteral("MACHINE"), QStringLiteral("Machine")},
        {QStringLiteral("REASON"), QStringLiteral("Why left out")},
    };
    // The lookup is case-blind through toUpper; an unknown column keeps its own name, so
    // "file_size" shows as "Size" and "FOO" stays "FOO".
    return Words.value(Column.toUpper(), Column);
}

QString RunText(const QDateTime &BackupDate, const QString &Project, int Files, bool TestWrite) {
    QString T = TFindFile::DateText(BackupDate);
    if (!Project.isEmpty()) T += QStringLiteral(" - ") + Project;
    // Only a test-write run with no files gets the note; one with files shows its count, as in ",
    // 1 file".
    if (TestWrite && Files == 0) return T + QStringLiteral(", test write (nothing to restore)");
    return T + QStringLiteral(", ") + FileCountText(Files);
}

QString FileCountText(qint64 Files) {
    // The number uses the locale's grouping; only exactly 1 is singular, so 0 gives "0 files".
    return QLocale().toString(Files) +
           (Files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Counts the selected rows that can come back and sums their sizes. It collects their discs in
// first-seen order, and Restorable receives the count. Rejected and test-written rows are counted
// separately and reported on a line of their own.
QString RestoreSummary(const THistoryRows &Rows, const QList<int> &Selected, int *Restorable) {
    const int Name = Rows.Column(QStringLiteral("FILE_NAME"));
    const int Size = Rows.Column(QStringLiteral("FILE_SIZE"));
    const int Disc = Rows.Column(QStringLiteral("DISK_ID"));
    const int Rejected = Rows.Column(QStringLiteral("REJECTED"));
    const int Test = Rows.Column(QStringLiteral("TEST"));
    int Files = 0, Refused = 0;
    qint64 Bytes = 0;
    QStringList Discs;
    for (const int R : Selected) {
        // Out-of-range rows are skipped. A result without FILE_NAME skips every row, so the
        // summary says 0 files.
        if (R < 0 || R >= Rows.Count() || Name < 0) continue;
        const QVariantList &Row = Rows.Rows[R];
        // A result that lacks the REJECTED or TEST column refuses no row for that reason.
        if ((Rejected >= 0 && Row.value(Rejected).toString() == QLatin1String("Y")) ||
            (Test >= 0 && Row.value(Test).toString() == QLatin1String("Y"))) {
            ++Refused;
            continue;
        }
        ++Files;
        if (Size >= 0) Bytes += Row.value(Size).toLongLong();
        const QString Id = Disc >= 0 ? Row.value(Disc).toString() : QString();
        // Each disc id is listed once; rows with an empty id name no disc.
        if (!Id.isEmpty() && !Discs.contains(Id)) Discs << Id;
    }
    if (Restorable) *Restorable = Files;
    QString T = QStringLiteral("About to restore ") + FileCountText(Files);
    if (Size >= 0)
        T += QStringLiteral(" (") + QLocale().toString(double(Bytes) / 1048576.0, 'f', 1) +
             QStringLiteral(" Mb.)");
    if (!Discs.isEmpty()) {
        // Every disc that will be asked for, in the order it is needed.
        constexpr int Named = 8;
        T += QStringLiteral(" from ") +
             (Discs.size() == 1 ? QStringLiteral("1 disc: ")
                                : QString::number(Discs.size()) + QStringLiteral(" discs: ")) +
             Discs.mid(0, Named).join(QStringLiteral(", "));
        if (Discs.size() > Named)
            T += QStringLiteral(" and ") + QString::number(Discs.size() - Named) +
                 QStringLiteral(" more");
    }
    T += QLatin1Char('.');
    if (Refused > 0)
        T += QStringLiteral("\r\n") + FileCountText(Refused) +
             QStringLiteral(" of the selection cannot be restored (left out of the backup, or "
                            "written by a test write).");
    return T;
}

// Selects the rows of the run at D that a roll back restores, leaving out rejects and test writes.
// The bounds are exclusive and one second either side of D, so a stored stamp within less than a
// second of D still matches.
THistorySql RollBackSql(const QDateTime &D, bool Machines) {
    THistorySql S;
    S.Lines = SelectedFields;
    S.Lines << QStringLiteral("    DISK_ID,") << QStringLiteral("    SESSION_NO,")
            << QStringLiteral("    FILE_PATH,") << LastFields(Machines) << QStringLiteral("FROM")
            << QStringLiteral("    BACKHIST") << QStringLiteral("WHERE")
            << QStringLiteral("    BACKUP_DATE > :lo") << QStringLiteral("AND")
            << QStringLiteral("    BACKUP_DATE < :hi") << QStringLiteral("AND")
            << QStringLiteral("    REJECTED_FILE = 'N'") << QStringLiteral("AND")
            << QStringLiteral("    TEST_WRITE = 'N'") << QStringLiteral("ORDER BY")
            << QStringLiteral("    FILE_NAME,") << QStringLiteral("    FILE_DATE")
            << QStringLiteral("DESC") << QStringLiteral(",    SESSION_NO");
    // For D at 12:00:00, rows after 11:59:59 and before 12:00:01 are taken.
    S.Values << qMakePair(QStringLiteral(":lo"), QVariant(D.addSecs(-1)))
             << qMakePair(QStringLiteral(":hi"), QVariant(D.addSecs(1)));
    return S;
}

THistorySql TrimSql(const QDate &Tidy) {
    THistorySql S;
    // Trim reuses these lines, replacing only the first one with another table, so every table it
    // clears must have a BACKUP_DATE column.
    S.Lines << QStringLiteral("DELETE FROM BACKHIST") << QStringLiteral("WHERE")
            << QStringLiteral("    BACKUP_DATE < :tidy;");
    // Tidy at 00:00 local time keeps every row of the Tidy day itself.
    S.Values << qMakePair(QStringLiteral(":tidy"),
                          QVariant(QDateTime(Tidy, QTime(0, 0), Qt::LocalTime)));
    return S;
}

QString SqlPaneText(const THistorySql &Sql) {
    QString T = Sql.Text();
    for (const auto &[Name, Value] : Sql.Values)
        T += QStringLiteral("\n-- ") + Name + QStringLiteral(" = ") + PaneValue(Value);
    return T;
}

THistorySql ParseSqlPane(const QString &Text) {
    static const QRegularExpression ValueLine(
        QStringLiteral("^\\s*--\\s*(:[A-Za-z_][A-Za-z0-9_]*)\\s*=\\s*(.*?)\\s*$"));
    THistorySql S;
    QList<QPair<QString, QVariant>> Values;
    for (const QString &Line : Text.split(QLatin1Char('\n'))) {
        QString L = Line;
        // Chopping \r lets text with CRLF line ends parse like text with LF.
        if (L.endsWith(QLatin1Char('\r'))) L.chop(1);
        if (const auto M = ValueLine.match(L); M.hasMatch()) {
            // A value line is never part of the statement, wherever it stands in the pane.
            Values << qMakePair(M.captured(1), ParsePaneValue(M.captured(2)));
            continue;
        }
        S.Lines << L;
    }
    // Trailing blank lines are dropped, so the statement ends at its last real line.
    while (!S.Lines.isEmpty() && S.Lines.last().trimmed().isEmpty())
        S.Lines.removeLast();
    const QString Body = S.Text();
    for (const auto &V : std::as_const(Values)) {
        const QRegularExpression Used(QRegularExpression::escape(V.first) +
                                      QStringLiteral("(?![A-Za-z0-9_])"));
        // Values whose parameter no longer appears in the edited statement are left out.
        if (Body.contains(Used)) S.Values << V;
    }
    return S;
}

// ---- The window's logic ---------------------------------------------------------

TFindFile::TFindFile(TSettingsStore &Settings, IHistoryStore &Store, IDialogs &Dialogs,
                     ISecretStore *Secrets)
    : Settings_(Settings), Store_(Store), Dialogs_(Dialogs), Secrets_(Secrets) {}

QString TFindFile::DateText(const QDateTime &D) {
    // Gives the locale's short date and a 24-hour time with seconds.
    return QLocale().toString(D.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           D.time().toString(QStringLiteral("HH:mm:ss"));
}

void TFindFile::Create(std::function<void(bool Connected)> Done) {
    // Db_, User_ and Password_ set here and in Connect are what every later Open uses.
    Db_ = Settings_.ReadString(QStringLiteral("Selected Db"));
    User_ = Settings_.ReadString(QStringLiteral("User name"));
    // Stops any step already running before this one starts.
    Steps_.Stop();
    Steps_.Start(QStringLiteral("Create"), Connect(std::move(Done)));
}

TTask<> TFindFile::Connect(std::function<void(bool Connected)> Done) {
    // The password is awaited first, since opening needs it.
    Password_ = co_await TakeHistoryPassword(Settings_, Secrets_, User_);
    const THistoryStatus S = Store_.Open(Db_, User_, Password_);
    // A single open reads the index plan; a failed open leaves an empty plan. The store is closed
    // again right after.
    Indexes = S ? Store_.IndexPlan() : THistoryIndexPlan{};
    Store_.Close();
    if (!S) Dialogs_.ShowMessage(QStringLiteral("Exception logging to Database -") + S.Error);
    // Done receives whether the open succeeded, after any error message has been shown.
    if (Done) Done(S.Ok);
}

THistoryIndexTarget TFindFile::IndexTarget() const {
    return {Settings_.FileName(), Db_, User_, Password_};
}

bool TFindFile::Open() {
    // An already open store is reused; otherwise the saved credentials open it.
    if (Store_.IsOpen()) return true;
    return Store_.Open(Db_, User_, Password_).Ok;
}

void TFindFile::Activate() {
    // The lists are cleared first, so a failed Open leaves roll back empty and disabled.
    RollBackTexts.clear();
    RollBackDates.clear();
    RollBackNote.clear();
    RollBackEnabled = false;
    THistoryRows Runs;
    if (!Open()) return;
    if (!Store_.HasRunTable())
        RollBackNote = QStringLiteral("The roll-back list of the history %1 counts the rows of "
                                      "every run, which takes long on a long history: it has no "
                                      "table of runs (BACKRUN) this user may read.  Opening "
                                      "Database setup or Find file as a user who may create "
                                      "tables in the database makes it (a one-time step).")
                           .arg(Db_);
    // The join to BACKRUN is used only when the store has that table.
    if (Store_.RunQuery(RollBackListSql(Store_.HasRunTable()), &Runs)) {
        const int Project = Runs.Column(QStringLiteral("PROJECT_NAME"));
        const int Files = Runs.Column(QStringLiteral("FILES"));
        const int Tests = Runs.Column(QStringLiteral("TESTS"));
        for (const QVariantList &R : std::as_const(Runs.Rows)) {
            // Column 0 is BACKUP_DATE, the first field selected. A row with no valid date is
            // skipped from both lists, so RollBackDates and RollBackTexts stay index-aligned.
            const QDateTime D = R.value(0).toDateTime();
            if (!D.isValid()) continue;
            RollBackDates << D;
            RollBackTexts << RunText(D, R.value(Project).toString(), R.value(Files).toInt(),
                                     R.value(Tests).toInt() > 0);
        }
    }
    RollBackEnabled = !RollBackDates.isEmpty();
}

bool TFindFile::Run(const THistorySql &Sql) {
    THistoryRows Rows;
    if (!Open()) return false;
    if (!Store_.RunQuery(Sql, &Rows)) return false;
    // Results and Status change only on success; a failed query leaves the previous results in
    // place.
    Results = std::move(Rows);
    Status = QString::number(Results.Count()) + QStringLiteral(" matching files");
    return true;
}

bool TFindFile::Search(const TFindCriteria &C) {
    // Open first: the statement depends on what the database has.
    if (!Open()) return false;
    const THistorySql Sql = SearchSql(C, TSearchTraits::Of(Store_));
    if (!Run(Sql)) return false;
    // PaneText is updated only after the query succeeded.
    PaneText = SqlPaneText(Sql);
    return true;
}

bool TFindFile::RunQuery(const QString &Pane) {
    THistoryRows Rows;
    // When Open fails, opening once more yields a status whose Error text the message can show.
    THistoryStatus S = Open() ? THistoryStatus{} : Store_.Open(Db_, User_, Password_);
    // The pane's text, possibly edited, is parsed back into lines and values before running.
    if (S) S = Store_.RunQuery(ParseSqlPane(Pane), &Rows);
    if (!S) {
        Dialogs_.ShowMessage(QStringLiteral("SQL error - \r\n\r\n") + S.Error);
        return false;
    }
    Results = std::move(Rows);
    Status = QString::number(Results.Count()) + QStringLiteral(" matching files");
    return true;
}

bool TFindFile::Trim(const QDate &Tidy) {
    const QString T = QLocale().toString(Tidy, QLocale::ShortFormat);
    const QString Warning = QStringLiteral("           WARNING\r\n\r\n") +
                            QStringLiteral("You are about to remove all backup data\r\n") +
                            QStringLiteral("earlier than ") + T + QStringLiteral("\r\n\r\n") +
                            QStringLiteral("Are you sure you wish to continue?");
    // Nothing is deleted unless the user answers Yes.
    if (!Dialogs_.AskYesNo(Warning, MainCaption, TMsgIcon::Question)) return false;
    const THistorySql Sql = TrimSql(Tidy);
    // The pane shows the statement even if executing it fails.
    PaneText = SqlPaneText(Sql);
    THistoryStatus S = Open() ? THistoryStatus{} : Store_.Open(Db_, User_, Password_);
    // Each table is cleared only if the one before succeeded, and the first failure ends the chain
    // with its error.
    if (S) S = Store_.Execute(Sql);
    // The reasons of the reject rows that went go with them.
    if (S && Store_.HasReasonTable()) {
        THistorySql Reasons = Sql;
        // Only the DELETE line changes; the WHERE and the :tidy value stay those of BACKHIST.
        Reasons.Lines[0] = QStringLiteral("DELETE FROM BACKREASON");
        S = Store_.Execute(Reasons);
    }
    // ... and so do the runs (a trim removes whole runs: their rows share
    // BACKUP_DATE).
    if (S && Store_.HasRunTable()) {
        THistorySql Runs = Sql;
        Runs.Lines[0] = QStringLiteral("DELETE FROM BACKRUN");
        S = Store_.Execute(Runs);
    }
    // ... and what reading their sessions back found: a run's rows there
    // (one per failed file) carry its BACKUP_DATE as well.
    if (S && Store_.HasVerifyTable()) {
        THistorySql Checks = Sql;
        Checks.Lines[0] = QStringLiteral("DELETE FROM ") + HistoryVerifyTableName;
        S = Store_.Execute(Checks);
    }
    if (S) {
        // After a successful trim the connection is closed and reopened; a failure to reopen is
        // reported as a failed tidy.
        Store_.Close();
        S = Store_.Open(Db_, User_, Password_);
    }
    if (!S) {
        Dialogs_.ShowMessage(QStringLiteral("Tidy failed -\r\n\r\n") + S.Error);
        return false;
    }
    // The runs that went are no longer offered for a roll back.
    Activate();
    return true;
}

std::optional<QString> TFindFile::AskTarget(const QString &Summary) {
    // What is about to come back, then where to: Yes for the original paths,
    // No for a folder, Cancel for nothing.
    const QString Question = Summary.isEmpty() ? QStringLiteral("Restore to original path?")
                                               : Summary + QStringLiteral("\r\n\r\nRestore to "
                                                                          "original path?");
    const TModalResult A =
        Dialogs_.MessageBox(Question, MainCaption, TMsgIcon::Question,
                            TMsgButton::Yes | TMsgButton::No | TMsgButton::Cancel);
    // An empty QString, as opposed to nullopt, means the files go back to their original paths.
    if (A == TModalResult::Yes) return QString();
    if (A != TModalResult::No) return std::nullopt;
    const auto Folder =
        Dialogs_.BrowseFolder(QStringLiteral("Select folder for restored files"), QString());
    // A cancelled or empty folder choice cancels the restore.
    if (!Folder || Folder->isEmpty()) return std::nullopt;
    return *Folder;
}

TTask<> TFindFile::Restore(TNCDBurner &Burner, QList<int> Rows, QString Target,
                           std::function<void(int, int)> Progress, TJobRunner *Runner) {
    // REJECTED and TEST are not required; a result without them gives empty strings for those
    // fields.
    for (const char *Needed : {"FILE_NAME", "FILE_PATH", "DISK_ID", "SESSION_NO"})
        if (Results.Column(QLatin1String(Needed)) < 0) {
            Dialogs_.ShowMessage(QStringLiteral("Files can be restored from a result with the "
                                                "fields FILE_NAME, FILE_PATH, DISK_ID and "
                                                "SESSION_NO only"));
            co_return;
        }
    // Each restore replaces any earlier TRestorer held in LastRestore.
    LastRestore.emplace(Burner, Dialogs_, ReadId);
    TRestorer &R = *LastRestore;
    R.Begin(Target, KeepSetId);
    int Done = 0;
    for (const int Row : Rows) {
        TRestoreRow Rr;
        Rr.FileName = Results.Value(Row, QStringLiteral("FILE_NAME")).toString();
        Rr.FilePath = Results.Value(Row, QStringLiteral("FILE_PATH")).toString();
        Rr.Rejected = Results.Value(Row, QStringLiteral("REJECTED")).toString();
        Rr.Test = Results.Value(Row, QStringLiteral("TEST")).toString();
        Rr.DiskId = Results.Value(Row, QStringLiteral("DISK_ID")).toString();
        Rr.SessionNo = Results.Value(Row, QStringLiteral("SESSION_NO")).toInt();
        // The first row that fails stops the loop. Later rows are not tried, but Finish and the
        // closing message still run.
        if (!co_await R.Restore(Rr, Runner)) break;
        // Progress gets the rows done so far and the total after each restored row.
        if (Progress) Progress(++Done, static_cast<int>(Rows.size()));
    }
    // Finish runs through Runner when one is given, and the loop above is over before it starts.
    co_await OffOrHere(Runner, [&R] { R.Finish(); });
    Dialogs_.Inform(R.ClosingMessage(), MainCaption, TMsgIcon::Information);
}

TTask<> TFindFile::Recover(TNCDBurner &Burner, QList<int> Rows, TJobRunner *Runner) {
    if (Rows.isEmpty()) co_return;
    int Restorable = 0;
    const QString Summary = RestoreSummary(Results, Rows, &Restorable);
    // Nothing that can come back: the rows' own messages say why.
    const auto Target = Restorable > 0 ? AskTarget(Summary) : std::optional<QString>(QString());
    if (!Target) co_return;
    co_await Restore(Burner, Rows, *Target, {}, Runner);
}

TTask<> TFindFile::RollBack(TNCDBurner &Burner, int Index, std::function<void(int, int)> Progress,
                            TJobRunner *Runner) {
    // An index outside the roll-back list does nothing.
    if (Index < 0 || Index >= RollBackDates.size()) co_return;
    if (!Open()) co_return;
    // The MACHINE column is selected only when the store has the disc table.
    const THistorySql Sql = RollBackSql(RollBackDates[Index], Store_.HasDiscTable());
    if (!Run(Sql)) co_return;
    PaneText = SqlPaneText(Sql);
    // A run with no restorable rows asks nothing and restores nothing.
    if (Results.Count() == 0) co_return;
    QList<int> All;
    for (int I = 0; I < Results.Count(); ++I)
        All << I;
    const QString Run = QStringLiteral("Roll back the run of ") + RollBackTexts.value(Index) +
                        QStringLiteral(".\r\n");
    const auto Target = AskTarget(Run + RestoreSummary(Results, All, nullptr));
    if (!Target) co_return;
    // Reports zero of the total first, so progress starts before any row is restored.
    if (Progress) Progress(0, Results.Count());
    co_await Restore(Burner, All, *Target, Progress, Runner);
}

} // namespace qb
