// Names as the project holds them, the program's private temporary folders
// and what the run log makes of control characters.
#include "LocalNames.h"
#include "RunLog.h"
#include "TempDir.h"
#include "TempFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace qb;

namespace {
QString Q(const std::string &S) {
    return QString::fromStdString(S);
}
} // namespace

// Every byte string comes back as the bytes it was; the image carries the
// foreign bytes as Latin-1 and the log shows them escaped.
TEST(LocalNames, BytesRoundTripAndAreCarriedAsLatin1) {
    struct Case {
        QByteArray Bytes;
        bool Foreign;
        QString Carried;
        QString Printable;
    } Cases[] = {
        {"plain.txt", false, "plain.txt", "plain.txt"},
        {"caf\xC3\xA9", false, QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9")},
        {"caf\xE9", true, QString::fromUtf8("caf\xC3\xA9"), "caf\\xE9"},
        // A C1 byte: carried as a control character (the image refuses it).
        {"x\x85y", true, QString::fromUtf8("x\xC2\x85y"), "x\\x85y"},
        // Overlong and surrogate forms are not UTF-8.
        {"\xC0\xAF", true, QString::fromUtf8("\xC3\x80\xC2\xAF"), "\\xC0\\xAF"},
        {"\xED\xA0\x80", true, QString::fromUtf8("\xC3\xAD\xC2\xA0\xC2\x80"), "\\xED\\xA0\\x80"},
        // Beyond the first plane, and cut short.
        {"\xF0\x9F\x93\x80!", false, QString::fromUtf8("\xF0\x9F\x93\x80!"),
         QString::fromUtf8("\xF0\x9F\x93\x80!")},
        {"a\xF0\x9F", true, QString::fromUtf8("a\xC3\xB0\xC2\x9F"), "a\\xF0\\x9F"},
        {"tab\there", false, "tab\there", "tab\\x09here"},
        {"new\nline", false, "new\nline", "new\\x0Aline"},
        {"evil\xE2\x80\xAEtxt.exe", false, QString::fromUtf8("evil\xE2\x80\xAEtxt.exe"),
         "evil\\u{202E}txt.exe"},
        {"c1\xC2\x9B", false, QString::fromUtf8("c1\xC2\x9B"), "c1\\u{009B}"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Bytes.toHex().toStdString());
        const QString Text = LocalNameText(C.Bytes);
        EXPECT_EQ(LocalNameBytes(Text), C.Bytes);
        EXPECT_EQ(HoldsForeignBytes(Text), C.Foreign);
        EXPECT_EQ(CarriedName(Text), C.Carried);
        EXPECT_EQ(PrintableText(Text), C.Printable);
    }
    // Text that did not come from a name is written as UTF-8.
    EXPECT_EQ(LocalNameBytes(QString::fromUtf8("\xC3\xA9")), "\xC3\xA9");
}

// A control character of a file name never starts a line of its own in the
// run log, nor reaches it raw; the program's own line breaks still do.
TEST(RunLog, ControlCharactersOfNamesAreWrittenEscaped) {
    qbtest::TempDir T;
    TRunLog Log;
    ASSERT_TRUE(Log.Open(Q(T / "logs")));
    Log.Append(QStringLiteral("Adding file /src/") + LocalNameText(QByteArray("a\tb\x1B[2J\xE9")));
    Log.Append(QString::fromUtf8("Adding file /src/evil\xE2\x80\xAEtxt.exe"));
    Log.Append("first\r\nsecond");
    EXPECT_EQ(Log.Lines(),
              QStringList({"Adding file /src/a\\x09b\\x1B[2J\\xE9",
                           "Adding file /src/evil\\u{202E}txt.exe", "first", "second"}));
    QFile F(Log.FilePath());
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Bytes = F.readAll();
    for (const char C : Bytes) {
        if (static_cast<unsigned char>(C) < 0x20) {
            EXPECT_TRUE(C == '\r' || C == '\n') << int(C);
        }
    }
    EXPECT_FALSE(Bytes.contains("\xE2\x80\xAE"));
}

// A private folder is named after its process; a start removes those of
// processes that have ended, and only those.
TEST(TempFolders, AStartRemovesWhatEndedRunsLeft) {
    qbtest::TempDir T;
    const QString Folder = Q(T.path());
    // A process that has ended: its number names no process now.
    const pid_t Child = ::fork();
    if (Child == 0) ::_exit(0);
    ASSERT_GT(Child, 0);
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    const QString Dead = QStringLiteral("QuarnelBurn-%1-aB3xYz").arg(Child);
    const QString Alive = QStringLiteral("QuarnelBurn-%1-Qw12Er").arg(::getpid());
    for (const QString &D : {Dead, Alive, QStringLiteral("QuarnelBurn-notapid"),
                             QStringLiteral("Other-%1-aB3xYz").arg(Child)})
        ASSERT_TRUE(QDir(Folder).mkpath(D + "/inner"));
    T.Write(Dead.toStdString() + "/inner/quarnel.dki", "Office_00001\r\n");
    // A link to a folder elsewhere is not followed.
    const std::string Elsewhere = T.MakeDir("elsewhere");
    T.Write("elsewhere/keep.txt", "kept");
    ASSERT_EQ(
        ::symlink(Elsewhere.c_str(),
                  (T / QStringLiteral("QuarnelBurn-%1-LnkLnk").arg(Child).toStdString()).c_str()),
        0);

    EXPECT_EQ(RemoveStaleTempDirs(Folder), 1);
    EXPECT_FALSE(QFileInfo::exists(Folder + "/" + Dead));
    EXPECT_TRUE(QFileInfo::exists(Folder + "/" + Alive));
    EXPECT_TRUE(QFileInfo::exists(Folder + "/QuarnelBurn-notapid"));
    EXPECT_TRUE(QFileInfo::exists(Folder + QStringLiteral("/Other-%1-aB3xYz").arg(Child)));
    EXPECT_EQ(qbtest::ReadFile(T / "elsewhere/keep.txt"), "kept");

    // The folders this process makes carry its number, and go with it. They
    // are made in a temporary folder of the test's own: the system's may
    // hold what other, killed runs left.
    const QByteArray OldTmp = qgetenv("TMPDIR");
    const bool HadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(T.MakeDir("tmp")));
    struct TRestore {
        QByteArray Value;
        bool Had;
        ~TRestore() { Had ? qputenv("TMPDIR", Value) : qunsetenv("TMPDIR"); }
    } Restore{OldTmp, HadTmp};
    QString Made;
    {
        const auto Dir = MakePrivateTempDir();
        ASSERT_TRUE(Dir->isValid());
        Made = Dir->path();
        EXPECT_EQ(QFileInfo(Made).path(), Folder + "/tmp");
        EXPECT_TRUE(QFileInfo(Made).fileName().startsWith(
            QStringLiteral("QuarnelBurn-%1-").arg(::getpid())));
        EXPECT_EQ(RemoveStaleTempDirs(QFileInfo(Made).path()), 0);
        EXPECT_TRUE(QFileInfo::exists(Made));
    }
    EXPECT_FALSE(QFileInfo::exists(Made));
}
