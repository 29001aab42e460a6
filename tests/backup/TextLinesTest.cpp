/*
 * Tests the text-file helpers: line reading, atomic CR LF writing, the refusal of anything that is
 * not a regular file, the size limit, and the checks on setting files. Each test writes bytes into
 * a fresh TempDir, calls a helper, and compares either the lines returned or the exact error text,
 * so the message strings here must match the helpers' wording exactly.
 */
#include "TextLines.h"
#include "TempDir.h"

#include <QFile>

#include <sys/stat.h>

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
        // Every case rewrites the same f.txt, so no earlier case leaves bytes behind.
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
    // The second write must replace the first entirely. The read-back shows no trace of "7", and
    // every line, the last one included, ends in CR LF.
    ASSERT_TRUE(WriteTextLinesAtomic(P, {"7"}));
    ASSERT_TRUE(WriteTextLinesAtomic(P, {"8", QString::fromUtf8("\xC3\xA9")}));
    EXPECT_EQ(qbtest::ReadFile(P.toStdString()), "8\r\n\xC3\xA9\r\n");
    QString Error;
    // A path whose folders do not exist must fail rather than create them.
    EXPECT_FALSE(WriteTextLinesAtomic(QString::fromStdString(T / "no/such/dir/x"), {"1"}, &Error));
}

// A name that is no file is refused before anything is read from it: a pipe
// does not make the reader wait, a device is not read at all, and no more
// than a file's own size is read.
TEST(TextLines, OnlyRegularFilesAreReadAndNeverBeyondTheirSize) {
    qbtest::TempDir T;
    const std::string Fifo = T / "pipe.bpj";
    // Opening a pipe for reading with no writer blocks, so a reader that opened it before checking
    // its type would hang here.
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    struct Case {
        QString Path;
        const char *Why;
    } Cases[] = {
        {QString::fromStdString(Fifo), "It is a pipe, not a file"},
        {"/dev/zero", "It is a device, not a file"},
        {QString::fromStdString(T.MakeDir("folder.bpj")), "It is a folder, not a file"},
        {QString::fromStdString(T / "missing.bpj"), "No such file or directory"},
    };
    for (const Case &C : Cases) {
        QString Error;
        EXPECT_FALSE(ReadTextLines(C.Path, &Error)) << C.Path.toStdString();
        EXPECT_EQ(Error, C.Why);
        // Both readers must give the same message for each case.
        EXPECT_FALSE(ReadSettingLines(C.Path, &Error));
        EXPECT_EQ(Error, C.Why);
    }
    const QString Big = QString::fromStdString(T.Write("big.txt", std::string(5000, 'x')));
    QString Error;
    // The limit is inclusive: a limit one byte under the file's size is refused, with both numbers
    // in the message, while a limit equal to the size reads all 5000 bytes.
    EXPECT_FALSE(ReadRegularFile(Big, 4999, &Error));
    EXPECT_EQ(Error, "It is too large (5000 bytes; at most 4999 are read)");
    const auto Whole = ReadRegularFile(Big, 5000, &Error);
    ASSERT_TRUE(Whole);
    EXPECT_EQ(Whole->size(), 5000);
}

// What the tool's own files can hold: UTF-8 text with CR LF or LF line ends.
TEST(TextLines, SettingFilesRefuseWhatIsNoText) {
    struct Case {
        QByteArray Bytes;
        QString Problem;
    } Cases[] = {
        {"QuarnelBurn\r\n\t/home/a/Data\r\n", {}},
        {"QuarnelBurn\n\t/home/a/Data\n", {}},
        {"\xEF\xBB\xBFQuarnelBurn\r\n", {}},
        {QByteArray("Q\0u\0", 4), "it holds NUL bytes (UTF-16 text, or not text at all)"},
        {QByteArray("\xFF\xFEQ\0", 4), "it is UTF-16 text; it must be saved as UTF-8"},
        {"QuarnelBurn\r\t/home/a/Data\r",
         "its lines end in CR alone; they must end in CR LF or LF"},
        {"caf\xE9\r\n", "it is not UTF-8 text"},
        {"\x7F"
         "ELF\x02\x01",
         "it holds control characters (it is not a text file)"},
        {"a\x1B[2Jb\r\n", "it holds control characters (it is not a text file)"},
    };
    // The bytes are shown in hex on failure because several cases are unprintable.
    for (const Case &C : Cases)
        EXPECT_EQ(SettingTextProblem(C.Bytes), C.Problem) << C.Bytes.toHex().toStdString();
}
