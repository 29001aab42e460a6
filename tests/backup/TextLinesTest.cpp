#include "TextLines.h"
#include "TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace qb;

TEST(TextLines, ReadsCrLfLfBomAndAMissingLastLineEnd) {
    qbtest::TempDir T;
    struct Case {
        const char *Bytes;
        QStringList Lines;
    } Cases[] = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"\xEF\xBB\xBF"
         "Data\r\n\tSub,N\r\n",
         {"Data", "\tSub,N"}},
        {"a\r\n\r\n", {"a", ""}},
        {"caf\xC3\xA9\r\n", {QString::fromUtf8("caf\xC3\xA9")}},
    };
    for (const Case &C : Cases) {
        const QString P = QString::fromStdString(T.Write("f.txt", C.Bytes));
        const auto L = ReadTextLines(P);
        ASSERT_TRUE(L) << C.Bytes;
        EXPECT_EQ(*L, C.Lines) << C.Bytes;
    }
    QString Error;
    EXPECT_FALSE(ReadTextLines(QString::fromStdString(T / "missing"), &Error));
    EXPECT_FALSE(Error.isEmpty());
}

TEST(TextLines, WritesCrLfAndReplacesAtomically) {
    qbtest::TempDir T;
    const QString P = QString::fromStdString(T / "office.ctr");
    ASSERT_TRUE(WriteTextLinesAtomic(P, {"7"}));
    ASSERT_TRUE(WriteTextLinesAtomic(P, {"8", QString::fromUtf8("\xC3\xA9")}));
    EXPECT_EQ(qbtest::ReadFile(P.toStdString()), "8\r\n\xC3\xA9\r\n");
    QString Error;
    EXPECT_FALSE(WriteTextLinesAtomic(QString::fromStdString(T / "no/such/dir/x"), {"1"}, &Error));
}
