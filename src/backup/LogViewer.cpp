/*
 * Turns run-log file names of twelve digits into "yyyy-mm-dd hh:mm" display names and back, lists
 * the logs folder newest first, reads one log under a title and an empty line, and writes shown
 * lines to a file the user picks. The display name is the only thing passed from the list to View,
 * which maps it back to a file name and rechecks it. Failures to read or write are told to the
 * user through the dialogs object.
 */
#include "LogViewer.h"

#include "TextLines.h"

#include <QDir>
#include <QRegularExpression>

namespace qb {

namespace {
const QRegularExpression &RunLogName() {
    static const QRegularExpression R(QStringLiteral("^[0-9]{12}\\.log$"));
    return R;
}
} // namespace

TLogViewer::TLogViewer(QString ProgramFolder, IDialogs &Dialogs)
    : Folder_(std::move(ProgramFolder)), Dialogs_(Dialogs) {
    // With the slash ensured, LogsFolder gives "<folder>/logs/" whether or not the caller's folder
    // ended in one.
    if (!Folder_.endsWith(QLatin1Char('/'))) Folder_ += QLatin1Char('/');
}

QString TLogViewer::LogsFolder() const {
    return Folder_ + QStringLiteral("logs/");
}

QString TLogViewer::DisplayName(const QString &FileName) {
    if (!RunLogName().match(FileName).hasMatch()) return QString();
    // Inserting from the right keeps the earlier indexes valid: "200312311405" becomes
    // "2003123114:05", then "20031231 14:05", then "2003-12-31 14:05".
    QString S = FileName.left(12);
    S.insert(10, QLatin1Char(':'));
    S.insert(8, QLatin1Char(' '));
    S.insert(6, QLatin1Char('-'));
    S.insert(4, QLatin1Char('-'));
    return S;
}

QString TLogViewer::FileNameOf(const QString &Display) {
    QString S = Display;
    // Separators are removed wherever they stand, so "2003-12-31 14:05" and "20031231 1405" both
    // give "200312311405.log"; "2003-12-31" gives "20031231.log", which fails the pattern and
    // yields "".
    S.remove(QLatin1Char('-'));
    S.remove(QLatin1Char(':'));
    S.remove(QLatin1Char(' '));
    S += QStringLiteral(".log");
    return RunLogName().match(S).hasMatch() ? S : QString();
}

QString TLogViewer::Title(const QString &Display) {
    return QStringLiteral("QuarnelBurn! log for ") + Display;
}

QStringList TLogViewer::LogNames() const {
    QStringList Files =
        QDir(LogsFolder()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
    // Twelve digits sort as text in time order; the newest comes first.
    Files.sort();
    QStringList Out;
    // Walking the sorted list backwards gives newest first; files whose names fail DisplayName are
    // skipped.
    for (auto It = Files.crbegin(); It != Files.crend(); ++It)
        if (const QString D = DisplayName(*It); !D.isEmpty()) Out << D;
    return Out;
}

std::optional<QStringList> TLogViewer::View(const QString &Display) {
    const QString Name = FileNameOf(Display);
    const QString Path = LogsFolder() + Name;
    QString Error;
    std::optional<QStringList> Lines;
    // A display name that maps to no file is reported like an unreadable file, with the display
    // text shown instead of a path.
    if (Name.isEmpty())
        Error = QStringLiteral("\"%1\" names no run log").arg(Display);
    else
        Lines = ReadTextLines(Path, &Error);
    if (!Lines) {
        Dialogs_.MessageBox(QStringLiteral("Cannot open file \"%1\". %2")
                                .arg(Name.isEmpty() ? Display : Path, Error),
                            MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        return std::nullopt;
    }
    // Prepending the empty line first leaves the title as line one and the empty line as line two.
    Lines->prepend(QString());
    Lines->prepend(Title(Display));
    return Lines;
}

bool TLogViewer::Save(const QStringList &Lines) {
    TFileDialogRequest R;
    R.Title = QStringLiteral("Save log");
    R.Filter = QStringLiteral("Text file|*.txt");
    R.DefaultExt = QStringLiteral("txt");
    const auto Path = Dialogs_.SaveFileName(R);
    // No path means the user cancelled, which is not reported.
    if (!Path) return false;
    QString Error;
    if (!WriteTextLinesAtomic(*Path, Lines, &Error)) {
        Dialogs_.MessageBox(QStringLiteral("Cannot write file \"%1\". %2").arg(*Path, Error),
                            MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        return false;
    }
    return true;
}

} // namespace qb
