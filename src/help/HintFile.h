// The hint file "burntips.txt": sections in square brackets, each holding
// lines that are either "name=value" or bare text.
//
// QSettings cannot read it: it drops bare lines, forgets the order of the
// lines and rewrites names.  This small reader keeps every line of a section
// in file order, as the hint window shows them.  As in the initialisation
// files it imitates, blank lines and lines starting with ";" are not part of
// any section, names and values are trimmed, section and line names compare
// without case, and a section that appears twice is read from its first
// appearance.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qb {

class THintFile {
public:
    THintFile() = default;
    // Reads the file; a file that is missing or unreadable has no sections.
    static THintFile Load(const QString &Path);
    // Reads text (UTF-8, with or without a byte-order mark, LF or CR LF).
    static THintFile Parse(const QString &Text);

    // Section names in file order.
    QStringList SectionNames() const;
    // The names of a section's lines in file order: a bare line is its own
    // name, a line with "=" is named by what stands before the first "=".
    // Empty for a section that is missing or has no lines.
    QStringList LineNames(const QString &Section) const;
    // The value of the first line of that name in the section ("" if none).
    QString Value(const QString &Section, const QString &Name) const;

    // The highest section name that is a decimal number above zero; 0 when
    // there is none.  Sections with other names are no hints and play no
    // part (a "[Notes]" section at the end must not stop the hints).
    int LastHintNumber() const;

private:
    struct TLine {
        QString Name;
        QString Value;
    };
    struct TSection {
        QString Name;
        QList<TLine> Lines;
    };
    const TSection *Find(const QString &Section) const;
    QList<TSection> Sections_;
};

} // namespace qb
