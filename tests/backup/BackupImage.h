// What a backup run puts in the burner's image tree and the project tree,
// built directly: backid/quarnel.dki with the disc's identity, and each
// file under its whole source path (\home\alice\Data\a.txt), with the
// project node of its folder holding it and its mark.
#pragma once

#include "NCDBurner.h"
#include "ProjectTree.h"

#include <QString>

#include <memory>

namespace qbtest {

class TBackupImage {
public:
    explicit TBackupImage(qb::TNCDBurner &Burner) : B(Burner) {}

    // Empties both trees; the image gets backid/quarnel.dki holding DiscId
    // (written to IdFile first).  ContinueDisc: the last session is to be
    // imported by Prepare (the identity then comes from the disc).
    void Start(const QString &DiscId, const QString &IdFile, bool ContinueDisc = false);
    // Adds a file of the local file system: to the project under its
    // folder's node with Mark, and to the image when Mark is "Y".
    void Add(const QString &SourceFile, const QString &Mark = QStringLiteral("Y"));
    // The node of a folder (made on first use).
    qb::TProjectNode *Node(const QString &Folder);

    qb::TNCDBurner &B;
    std::unique_ptr<qb::TProjectNode> Root;
};

} // namespace qbtest
