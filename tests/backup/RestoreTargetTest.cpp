// Where files taken off a disc may be created.
#include "RestoreTarget.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace qb;

TEST(RestoreTarget, NeverOutsideTheFolderNorThroughALink) {
    qbtest::TempDir Dir;
    const QString Folder = QString::fromStdString(Dir.MakeDir("target"));
    const QString Elsewhere = QString::fromStdString(Dir.MakeDir("elsewhere"));
    // Makes "docs" inside the target a link to a folder outside it, so the "docs" case checks that
    // a name leading through a link is refused.
    ASSERT_TRUE(QFile::link(Elsewhere, Folder + "/docs"));
    struct Case {
        const char *Name;
        // Whether a path is expected: "..." counts as an ordinary name, while ".", "..", an empty
        // name and anything with a slash are expected to be refused.
        bool Allowed;
    } Cases[] = {
        {"README", true}, {"a.txt", true}, {"..", false},   {".", false},    {"...", true},
        {"", false},      {"a/b", false},  {"docs", false}, {"../x", false},
    };
    for (const Case &C : Cases) {
        QString Why;
        const auto P = SafeExtractPath(Folder, C.Name, &Why);
        EXPECT_EQ(P.has_value(), C.Allowed) << C.Name;
        if (P) {
            // An accepted name must land directly in Folder, never in a subfolder or its parent.
            EXPECT_EQ(QFileInfo(*P).absolutePath(), Folder) << C.Name;
        } else {
            // Every refusal must fill in a reason.
            EXPECT_FALSE(Why.isEmpty()) << C.Name;
        }
    }
    // The name is the entry's own: a dot it ends with stays.
    EXPECT_EQ(SafeExtractPath(Folder, "notes.").value_or(""), Folder + "/notes.");
}
