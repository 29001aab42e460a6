/*
 * Reads a hint file into named sections of ordered lines and answers lookups by section and line
 * name, both compared without case. Parse strips a byte-order mark and evens out line endings,
 * then walks the lines while holding a pointer to the section being filled. Each lookup goes
 * through Find, so a repeated section name always resolves to its first appearance.
 */
#include "HintFile.h"

#include "Utf8File.h"

namespace qb {

THintFile THintFile::Load(const QString &Path) {
    const std::optional<QString> Text = ReadUtf8File(Path);
    return Text ? Parse(*Text) : THintFile();
}

THintFile THintFile::Parse(const QString &Text) {
    THintFile Out;
    QString All = Text;
    if (All.startsWith(QChar(0xFEFF))) All.remove(0, 1);
    // CR LF is replaced before a lone CR, so "a\r\nb" gives two lines and no blank line between
    // them.
    All.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    All.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    TSection *Current = nullptr;
    for (const QString &Raw : All.split(QLatin1Char('\n'))) {
        const QString Line = Raw.trimmed();
        if (Line.isEmpty() || Line.startsWith(QLatin1Char(';'))) continue;
        if (Line.startsWith(QLatin1Char('[')) && Line.endsWith(QLatin1Char(']'))) {
            const QString Name = Line.mid(1, Line.size() - 2).trimmed();
            // Find ignores case, so "[tips]" after "[Tips]" is a repeat; Current stays null and
            // its lines are skipped until the next new header.
            if (Out.Find(Name)) {
                Current = nullptr; // a repeated section: its lines are not read
            } else {
                Out.Sections_.append({Name, {}});
                // The pointer into Sections_ is taken afresh after every append, and until the
                // next header only that section's Lines grow, so it never points into a list that
                // has since been reallocated.
                Current = &Out.Sections_.last();
            }
            continue;
        }
        if (!Current) continue; // lines before the first section belong to none
        // The split is at the first "=": "a=b=c" gives name "a" and value "b=c", and a line
        // without "=" gets an empty value.
        const qsizetype Eq = Line.indexOf(QLatin1Char('='));
        if (Eq < 0)
            Current->Lines.append({Line, QString()});
        else
            Current->Lines.append({Line.left(Eq).trimmed(), Line.mid(Eq + 1).trimmed()});
    }
    return Out;
}

const THintFile::TSection *THintFile::Find(const QString &Section) const {
    for (const TSection &S : Sections_)
        if (S.Name.compare(Section, Qt::CaseInsensitive) == 0) return &S;
    return nullptr;
}

QStringList THintFile::SectionNames() const {
    QStringList Out;
    for (const TSection &S : Sections_)
        Out << S.Name;
    return Out;
}

QStringList THintFile::LineNames(const QString &Section) const {
    QStringList Out;
    if (const TSection *S = Find(Section))
        for (const TLine &L : S->Lines)
            Out << L.Name;
    return Out;
}

QString THintFile::Value(const QString &Section, const QString &Name) const {
    if (const TSection *S = Find(Section))
        for (const TLine &L : S->Lines)
            if (L.Name.compare(Name, Qt::CaseInsensitive) == 0) return L.Value;
    return QString();
}

// Sections are scanned in file order and the highest plain number wins, so "[3] [10] [Notes]"
// gives 10 wherever "[Notes]" stands.
int THintFile::LastHintNumber() const {
    int Last = 0;
    for (const TSection &S : Sections_) {
        bool Ok = false;
        const int N = S.Name.toInt(&Ok);
        // Only the plain form counts ("7", not "07" or "+7"): hints are read
        // back by that form.
        if (Ok && N > 0 && QString::number(N) == S.Name && N > Last) Last = N;
    }
    return Last;
}

} // namespace qb
