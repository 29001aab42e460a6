/*
 * Builds by hand the image and project trees that a backup run leaves in the burner, so tests can
 * start from a known state. Start clears the burner, writes the disc identity file and inserts it
 * into a backid folder. Each Add then puts one file under its folder's project node and, when
 * marked Y, into an image folder chain named after its full source path. Node finds or creates the
 * folder nodes that Add fills, so Start must run first to create Root.
 */
#include "BackupImage.h"

#include "HistoryLog.h"
#include "ImageFolders.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace qbtest {

void TBackupImage::Start(const QString &DiscId, const QString &IdFile, bool ContinueDisc) {
    B.ClearAll();
    B.IdVolume = DiscId.toStdString();
    // -1 when the last session is to be imported, 0 for a fresh disc with no session to continue.
    B.ImportSessionNumber = ContinueDisc ? -1 : 0;
    Root = std::make_unique<qb::TProjectNode>(DiscId, qb::ProjectFolderData{});
    QFile F(IdFile);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.write(DiscId.toUtf8() + "\r\n");
    F.close();
    qb::TDEntry *Backid = B.CreateDir(B.RootDir(), "backid", qb::faDirectory);
    ASSERT_NE(Backid, nullptr);
    ASSERT_EQ(B.InsertFile(Backid->Path, IdFile.toStdString(), false), 1);
}

qb::TProjectNode *TBackupImage::Node(const QString &Folder) {
    for (const auto &C : Root->Children())
        if (C->Data.SourcePath == Folder) return C.get();
    return Root->AddChild(QFileInfo(Folder).fileName(), {Folder, {}, {}});
}

void TBackupImage::Add(const QString &SourceFile, const QString &Mark) {
    const QString Folder = QFileInfo(SourceFile).absolutePath();
    Node(Folder)->AddFile(SourceFile, Mark);
    if (Mark != QLatin1String("Y")) return;
    qb::TDEntry *Dir = B.RootDir();
    // Each path component becomes one image folder, so /home/x/Data yields home, x and Data nested
    // under the root.
    for (const QString &Part : Folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        Dir = B.CreateDir(Dir, Part.toStdString(), qb::faDirectory);
        ASSERT_NE(Dir, nullptr) << Part.toStdString();
    }
    ASSERT_EQ(Dir->Path, qb::AsciiUpper(qb::ImageFolderOf(Folder).toStdString()));
    ASSERT_EQ(B.InsertFile(Dir->Path, SourceFile.toStdString(), false), 1)
        << SourceFile.toStdString();
    // Marked as the build marks the project's files.
    qb::TFEntry *E = B.FindFile(Dir, QFileInfo(SourceFile).fileName().toStdString());
    // When the plain name is not found, a second lookup tries it with a full stop appended before
    // the lookup is treated as failed.
    if (!E) E = B.FindFile(Dir, QFileInfo(SourceFile).fileName().toStdString() + ".");
    ASSERT_NE(E, nullptr) << SourceFile.toStdString();
    E->Tag = qb::ProjectFileTag;
}

} // namespace qbtest
