// Backup project files: what a backup writes, kept as three sibling text
// files that share one base path (the project path):
//
//   NAME.bpj  the folder tree: one line per node, depth first, the node's
//             level in leading TABs, ",N" after a deselected node; the root
//             (the volume label) first, the recorder's device string last.
//   NAME.exc  the excluded file types, one per line (".tmp").
//   NAME.ctr  the running number of the next disc identity (DiscIdentity.h).
//
// Level-1 nodes are absolute folder paths (/home/alice/Data); deeper nodes
// are plain folder names below their parent.  All three files are UTF-8 with
// CR LF line ends (TextLines.h).
#pragma once

#include "ExcludedTypes.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace qb {

// A node of a backup project: the root (level 0) names the volume, a level-1
// node is a top-level folder, deeper nodes its subfolders.  A deselected
// folder contributes none of its own files; its subfolders keep their own
// states.
class TBackupNode {
public:
    explicit TBackupNode(QString Text, bool Selected = true, TBackupNode *Parent = nullptr);
    TBackupNode(const TBackupNode &) = delete;
    TBackupNode &operator=(const TBackupNode &) = delete;

    QString Text;
    bool Selected = true;

    TBackupNode *Parent() const { return Parent_; }
    bool IsRoot() const { return Parent_ == nullptr; }
    int Level() const;
    const std::vector<std::unique_ptr<TBackupNode>> &Children() const { return Children_; }
    int ChildCount() const { return static_cast<int>(Children_.size()); }
    TBackupNode *Child(int I) const { return Children_.at(static_cast<size_t>(I)).get(); }
    TBackupNode *FindChild(const QString &ChildText) const;

    TBackupNode *AddChild(QString ChildText, bool ChildSelected = true);
    // New folders go in front of their siblings, as the window adds them.
    TBackupNode *InsertFirstChild(QString ChildText, bool ChildSelected = true);
    void RemoveChild(const TBackupNode *Node);

    // The folder the node stands for: the level-1 path, then "/" and the
    // name of each deeper level.  Empty for the root.
    QString SourcePath() const;

    // Depth first, each node before its subtree.
    template <class F> void Walk(F &&Visit) {
        Visit(*this);
        for (auto &C : Children_)
            C->Walk(Visit);
    }
    template <class F> void Walk(F &&Visit) const {
        Visit(static_cast<const TBackupNode &>(*this));
        for (const auto &C : Children_)
            static_cast<const TBackupNode &>(*C).Walk(Visit);
    }

private:
    TBackupNode *Parent_;
    std::vector<std::unique_ptr<TBackupNode>> Children_;
};

// The contents of a ".bpj" file.  Tops holds the level-0 nodes: the first is
// the project root; a hand-edited file may hold more, which are kept so that
// the file is written back as it was read.
struct TBackupProject {
    std::vector<std::unique_ptr<TBackupNode>> Tops;
    // The last line when it stands at level 0 below the root: the recorder's
    // device string ("0:1:0,?: QUARNEL ...").  Absent in a file without one.
    std::optional<QString> Device;
    // "Write a catalog on the disc": on unless the file holds the line
    // NoCatalogLine at level 0 (written before the device line).
    bool WriteCatalog = true;

    TBackupNode *Root() const { return Tops.empty() ? nullptr : Tops.front().get(); }
    // True when Device names a recorder: it begins with the adapter number.
    bool NamesRecorder() const;
    // The source paths of the deselected folders, and of the selected ones.
    QStringList DeselectedFolders() const;
    QStringList SelectedFolders() const;
    // The top-level folders (level 1 below the root).
    QStringList TopLevelFolders() const;
};

// The level-0 line of a project whose sessions carry no catalog.
inline const QString NoCatalogLine = QStringLiteral("*** No catalog ***");

// The lines of a ".bpj" file (without line ends).
QStringList BackupProjectLines(const TBackupProject &Project);

// Builds the project from the lines of a ".bpj" file: the leading TABs or
// spaces of a line are its level; a line more than one level deeper than the
// one before fails the whole reading with 'Invalid level (L) for item "T"'.
// A node (other than the root and the device line) whose text ends in ",N"
// is deselected and loses the ",N".
std::optional<TBackupProject> ParseBackupProject(const QStringList &Lines, QString *Error);

// The file read and parsed; Error says why it failed (unreadable file, a
// name that is no file (a pipe, a device), text that is no project (UTF-16,
// not UTF-8, control characters, CR alone at line ends), an empty file, a
// bad indentation).
std::optional<TBackupProject> ReadBackupProject(const QString &Path, QString *Error);
// The largest ".bpj" file read: far beyond any project a window can make.
constexpr qint64 BackupProjectSizeLimit = qint64{64} << 20;
// "The backup project "PATH" cannot be used: REASON".
QString NotAProjectText(const QString &Path, const QString &Reason);
bool WriteBackupProject(const QString &Path, const TBackupProject &Project, QString *Error);

// ---- Names ----------------------------------------------------------------

// The longest file name of a ".bpj" file, extension included, so that a disc
// identity made from the project name fits a volume label of 32 characters.
constexpr int BackupProjectNameLimit = 30;
int NameLength(const QString &FileName);

// The project path: the ".bpj" path cut at the first ".bpj" of its file name.
QString ProjectPathOf(const QString &BpjPath);
// The project name: the file name part of the project path.
QString ProjectNameOf(const QString &ProjectPath);
// The sibling files as the backup run, Prepare and the import find them:
// project path + Ext (".exc", ".ctr").
QString SiblingByProjectPath(const QString &BpjPath, const QString &Ext);
// ... and as the project window finds them: the last three characters of
// the ".bpj" path replaced by Ext3 ("exc", "ctr").
QString SiblingByLastThree(const QString &BpjPath, const QString &Ext3);

// Standard texts of failed file operations.
QString CannotOpenText(const QString &Path, const QString &Reason);
QString CannotCreateText(const QString &Path, const QString &Reason);

// ---- Excluded types ---------------------------------------------------------

// FileExtension and the backup run's rule (IsExcludedTypeLower) are in
// ExcludedTypes.h, where the folder walk uses them.
// The size calculation's rule: the extension equals a line exactly.
bool IsExcludedTypeExact(const QString &FileName, const QStringList &Types);
QStringList LowerCaseTypes(const QStringList &Types);

// The ".exc" file: its lines; nullopt (and Error) when it cannot be read.
std::optional<QStringList> ReadExcludedTypes(const QString &Path, QString *Error);
bool WriteExcludedTypes(const QString &Path, const QStringList &Types, QString *Error);

} // namespace qb
