/*
 * Keeps a backup project's folder tree as parent-owned nodes and turns it into the lines of a
 * ".bpj" file and back. BackupProjectLines writes each node depth first, with its level as leading
 * TABs and ",N" when deselected, followed by the optional no-catalog line and device line.
 * ParseBackupProject reads those lines back, and Read/WriteBackupProject wrap the two with
 * size-limited reading, text checks and atomic writing. The remaining helpers derive the sibling
 * file paths, the standard error texts and the excluded-type lists.
 */
#include "BackupProjectFile.h"

#include "TextLines.h"

#include <QFileInfo>

#include <algorithm>

namespace qb {

namespace {
// Appended to a deselected node's line on write and chopped off on parse, so both sides must use
// this same text.
const QString Deselected = QStringLiteral(",N");
const QString ProjectExt = QStringLiteral(".bpj");
} // namespace

// ---- TBackupNode --------------------------------------------------------------

TBackupNode::TBackupNode(QString T, bool S, TBackupNode *Parent)
    : Text(std::move(T)), Selected(S), Parent_(Parent) {}

// Counts ancestors by walking up the parent chain: a root gives 0, a top-level folder gives 1, and
// its subfolder gives 2.
int TBackupNode::Level() const {
    int L = 0;
    for (const TBackupNode *P = Parent_; P; P = P->Parent_)
        ++L;
    return L;
}

// Linear scan that returns the first child with that text, so with duplicate names the later ones
// are never found.
TBackupNode *TBackupNode::FindChild(const QString &ChildText) const {
    for (const auto &C : Children_)
        if (C->Text == ChildText) return C.get();
    return nullptr;
}

// The vector owns the child through unique_ptr, so the returned pointer stays valid after later
// inserts until the child is removed.
TBackupNode *TBackupNode::AddChild(QString ChildText, bool ChildSelected) {
    Children_.push_back(std::make_unique<TBackupNode>(std::move(ChildText), ChildSelected, this));
    return Children_.back().get();
}

TBackupNode *TBackupNode::InsertFirstChild(QString ChildText, bool ChildSelected) {
    Children_.insert(Children_.begin(),
                     std::make_unique<TBackupNode>(std::move(ChildText), ChildSelected, this));
    return Children_.front().get();
}

// Destroys the matching child with its whole subtree; a pointer that is not a child leaves the
// list unchanged.
void TBackupNode::RemoveChild(const TBackupNode *Node) {
    Children_.erase(std::remove_if(Children_.begin(), Children_.end(),
                                   [Node](const auto &C) { return C.get() == Node; }),
                    Children_.end());
}

// Worked example: root, then "/home/a/Data", then "Sub" gives "/home/a/Data/Sub", because a
// level-1 node returns its own text unchanged.
QString TBackupNode::SourcePath() const {
    if (!Parent_) return {};
    if (Parent_->IsRoot()) return Text;
    QString Up = Parent_->SourcePath();
    // A top-level folder "/" must not give "//name".
    if (!Up.endsWith(QLatin1Char('/'))) Up += QLatin1Char('/');
    return Up + Text;
}

// ---- TBackupProject -------------------------------------------------------------

bool TBackupProject::NamesRecorder() const {
    // True for a device string such as "0:1:0,...", and false when the device line is absent or
    // empty.
    return Device && !Device->isEmpty() && Device->at(0).isDigit();
}

namespace {
// Visits every level-0 node. Each of them has no parent, so all are skipped, and only their
// descendants contribute paths.
QStringList FoldersOf(const TBackupProject &P, bool Selected) {
    QStringList Out;
    for (const auto &Top : P.Tops)
        static_cast<const TBackupNode &>(*Top).Walk([&](const TBackupNode &N) {
            if (!N.IsRoot() && N.Selected == Selected) Out << N.SourcePath();
        });
    return Out;
}
} // namespace

QStringList TBackupProject::DeselectedFolders() const {
    return FoldersOf(*this, false);
}

QStringList TBackupProject::SelectedFolders() const {
    return FoldersOf(*this, true);
}

// Only the first level-0 node is used; the children of any extra tops are not listed here.
QStringList TBackupProject::TopLevelFolders() const {
    QStringList Out;
    if (const TBackupNode *R = Root())
        for (int I = 0; I < R->ChildCount(); ++I)
            Out << R->Child(I)->Text;
    return Out;
}

// Worked example: root "VOL" with a deselected child "/d" gives the lines "VOL" and "\t/d,N".
QStringList BackupProjectLines(const TBackupProject &Project) {
    QStringList Lines;
    for (const auto &Top : Project.Tops)
        static_cast<const TBackupNode &>(*Top).Walk([&](const TBackupNode &N) {
            QString Line(N.Level(), QLatin1Char('\t'));
            Line += N.Text;
            if (!N.Selected) Line += Deselected;
            Lines << Line;
        });
    // The no-catalog line must come before the device line, because the parser takes only the
    // final line at level 0 as the device.
    if (!Project.WriteCatalog) Lines << NoCatalogLine;
    if (Project.Device) Lines << *Project.Device;
    return Lines;
}

std::optional<TBackupProject> ParseBackupProject(const QStringList &Lines, QString *Error) {
    TBackupProject P;
    if (Lines.isEmpty()) {
        if (Error) *Error = QStringLiteral("The backup project is empty");
        return std::nullopt;
    }
    TBackupNode *Last = nullptr;
    int LastLevel = 0;
    for (int I = 0; I < Lines.size(); ++I) {
        const QString &Line = Lines[I];
        int Level = 0;
        // Tabs and spaces each count as one level, in any mix.
        while (Level < Line.size() &&
               (Line[Level] == QLatin1Char('\t') || Line[Level] == QLatin1Char(' ')))
            ++Level;
        const QString Text = Line.mid(Level);
        // The root's text is kept whole, so a trailing ",N" on it is not stripped.
        if (I == 0) {
            // The first line is the root whatever its indentation.
            P.Tops.push_back(std::make_unique<TBackupNode>(Text));
            Last = P.Tops.back().get();
            LastLevel = 0;
            continue;
        }
        // A line may go at most one level deeper than the line before it: going from level 1 to
        // level 3 fails.
        if (Level > LastLevel + 1) {
            if (Error)
                *Error = QStringLiteral("Invalid level (%1) for item \"%2\"").arg(Level).arg(Text);
            return std::nullopt;
        }
        // This line may stand anywhere at level 0, and it leaves LastLevel unchanged.
        if (Level == 0 && Text == NoCatalogLine) {
            P.WriteCatalog = false;
            continue;
        }
        // The final line at level 0 is taken as the device, never as a folder, unless it is the
        // no-catalog line checked above.
        if (Level == 0 && I == Lines.size() - 1) {
            P.Device = Text;
            break;
        }
        // ",N" marks a deselected folder only at the end of the line, so a
        // folder such as "Data,New" keeps its name.
        const bool Off = Text.endsWith(Deselected);
        const QString Name = Off ? Text.chopped(Deselected.size()) : Text;
        // An extra level-0 line becomes one more parentless top, which is kept so that it is
        // written back.
        if (Level == 0) {
            P.Tops.push_back(std::make_unique<TBackupNode>(Name, !Off));
            Last = P.Tops.back().get();
        } else {
            TBackupNode *Parent = Last;
            // Climbs LastLevel − Level + 1 steps to the parent at Level − 1. Going from level 2 to
            // level 1 takes two steps up, to the root; going from level 1 to level 2 takes none,
            // so the previous node becomes the parent.
            for (int L = LastLevel; L >= Level; --L)
                Parent = Parent->Parent();
            Last = Parent->AddChild(Name, !Off);
        }
        LastLevel = Level;
    }
    return P;
}

std::optional<TBackupProject> ReadBackupProject(const QString &Path, QString *Error) {
    QString Why;
    const std::optional<QByteArray> Bytes = ReadRegularFile(Path, BackupProjectSizeLimit, &Why);
    if (!Bytes) {
        if (Error) *Error = CannotOpenText(Path, Why);
        return std::nullopt;
    }
    if (const QString Problem = SettingTextProblem(*Bytes); !Problem.isEmpty()) {
        if (Error) *Error = NotAProjectText(Path, Problem);
        return std::nullopt;
    }
    const QStringList Lines = TextLinesOf(*Bytes);
    auto P = ParseBackupProject(Lines, &Why);
    // Only the "empty" error gets the path appended; the parser's level errors already name the
    // item.
    if (!P && Error) *Error = Lines.isEmpty() ? Why + QStringLiteral(": ") + Path : Why;
    return P;
}

QString NotAProjectText(const QString &Path, const QString &Reason) {
    return QStringLiteral("The backup project \"%1\" cannot be used: %2").arg(Path, Reason);
}

bool WriteBackupProject(const QString &Path, const TBackupProject &Project, QString *Error) {
    QString Why;
    if (WriteTextLinesAtomic(Path, BackupProjectLines(Project), &Why)) return true;
    if (Error) *Error = CannotCreateText(Path, Why);
    return false;
}

// ---- Names ---------------------------------------------------------------------

int NameLength(const QString &FileName) {
    // Counts Unicode code points, so a character stored as a surrogate pair counts once toward
    // BackupProjectNameLimit.
    return static_cast<int>(FileName.toUcs4().size());
}

QString ProjectPathOf(const QString &BpjPath) {
    // Only the file name is searched: a folder such as "old.bpjs/" must not
    // cut the path short.
    const qsizetype NameStart = BpjPath.lastIndexOf(QLatin1Char('/')) + 1;
    // Worked examples: "/a/old.bpjs/x.bpj" gives "/a/old.bpjs/x", "/a/p.bpj.bak" gives "/a/p", and
    // a path without ".bpj" comes back unchanged.
    const qsizetype At = BpjPath.indexOf(ProjectExt, NameStart);
    return At < 0 ? BpjPath : BpjPath.left(At);
}

QString ProjectNameOf(const QString &ProjectPath) {
    // When there is no '/', lastIndexOf returns −1, so the whole path is the name.
    return ProjectPath.mid(ProjectPath.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SiblingByProjectPath(const QString &BpjPath, const QString &Ext) {
    return ProjectPathOf(BpjPath) + Ext;
}

QString SiblingByLastThree(const QString &BpjPath, const QString &Ext3) {
    // Worked example: "/a/p.bpj" with "exc" gives "/a/p.exc". A path of fewer than three
    // characters is chopped entirely.
    return BpjPath.chopped(std::min<qsizetype>(3, BpjPath.size())) + Ext3;
}

QString CannotOpenText(const QString &Path, const QString &Reason) {
    return QStringLiteral("Cannot open file \"%1\". %2").arg(Path, Reason);
}

QString CannotCreateText(const QString &Path, const QString &Reason) {
    return QStringLiteral("Cannot create file \"%1\". %2").arg(Path, Reason);
}

// ---- Excluded types ----------------------------------------------------------------

// As IsExcludedTypeLower, a file without an extension is never excluded.
bool IsExcludedTypeExact(const QString &FileName, const QStringList &Types) {
    const QString Ext = FileExtension(FileName);
    // QStringList::contains compares case-sensitively here, so ".TMP" does not match ".tmp".
    return !Ext.isEmpty() && Types.contains(Ext);
}

QStringList LowerCaseTypes(const QStringList &Types) {
    QStringList Out;
    Out.reserve(Types.size());
    for (const QString &T : Types)
        Out << T.toLower();
    return Out;
}

std::optional<QStringList> ReadExcludedTypes(const QString &Path, QString *Error) {
    QString Why;
    auto Lines = ReadSettingLines(Path, &Why);
    if (!Lines && Error) *Error = CannotOpenText(Path, Why);
    return Lines;
}

bool WriteExcludedTypes(const QString &Path, const QStringList &Types, QString *Error) {
    QString Why;
    if (WriteTextLinesAtomic(Path, Types, &Why)) return true;
    if (Error) *Error = CannotCreateText(Path, Why);
    return false;
}

} // namespace qb
