// Disc identities from the project's counter file.
#include "DiscIdentity.h"
#include "MainState.h"
#include "QtPrinters.h"
#include "TempDir.h"

#include <QSet>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace qb;

namespace {

// Lays out one project in a fresh temporary folder: the counter sits beside the project path as
// Office.ctr, and the identity file goes into the program folder.
struct Project {
    qbtest::TempDir T;
    QString Path = QString::fromStdString(T / "Office");        // project path
    std::string Counter = T / "Office.ctr";                     // its counter
    QString ProgramFolder = QString::fromStdString(T / "home"); // where quarnel.dki goes
    std::string Dki = T / "home/quarnel.dki";
};

} // namespace

// Numbers are padded to at least five digits, and larger numbers keep all their digits: 1 gives
// Office_00001, 100000 gives Office_100000.
TEST(DiscIdentity, FormatHasAtLeastFiveDigits) {
    EXPECT_EQ(FormatDiscId("Office", 1), "Office_00001");
    EXPECT_EQ(FormatDiscId("Office", 99999), "Office_99999");
    EXPECT_EQ(FormatDiscId("Office", 100000), "Office_100000");
    EXPECT_EQ(FormatDiscId("Office", 123456), "Office_123456");
}

// Counter 7 hands out Office_00007, rewrites the counter as 8, and writes the identity to the
// identity file, each ending in CRLF.
TEST(DiscIdentity, CounterSevenGivesOffice00007AndBecomesEight) {
    Project P;
    P.T.Write("Office.ctr", "7\r\n");
    const TDiscIdResult R = NextBackupDiscId(P.Path, P.ProgramFolder);
    ASSERT_TRUE(R) << R.Error.toStdString();
    EXPECT_EQ(R.Id, "Office_00007");
    EXPECT_EQ(qbtest::ReadFile(P.Counter), "8\r\n");
    EXPECT_EQ(qbtest::ReadFile(P.Dki), "Office_00007\r\n");
}

// Uses the state-based overload: a program folder with a trailing slash must reach the same
// identity file, and only the counter's first line is read.
TEST(DiscIdentity, CounterOneHundredThousandGivesSixDigits) {
    Project P;
    P.T.Write("Office.ctr", "100000\r\nnotes after the first line are ignored\r\n");
    TMainState S;
    S.BackupProjectPath = P.Path;
    S.ProgramFolder = P.ProgramFolder + "/";
    const TDiscIdResult R = NextBackupDiscId(S);
    ASSERT_TRUE(R) << R.Error.toStdString();
    EXPECT_EQ(R.Id, "Office_100000");
    EXPECT_EQ(qbtest::ReadFile(P.Counter), "100001\r\n");
    EXPECT_EQ(qbtest::ReadFile(P.Dki), "Office_100000\r\n");
}

// Each bad counter must give no identity, an error with the listed prefix, a counter left byte for
// byte, and no identity file. A blank first line fails even when a valid number follows it, and a
// value too large to parse is rejected.
TEST(DiscIdentity, BadCounterIsAnErrorAndLeavesTheCounterAsItWas) {
    struct Case {
        const char *Counter; // nullptr: no counter file
        const char *Error;
    } Cases[] = {
        {nullptr, "Cannot open file"},
        {"", "'' is not a valid integer value"},
        {"abc\r\n", "'abc' is not a valid integer value"},
        {"12x\r\n", "'12x' is not a valid integer value"},
        {"-3\r\n", "'-3' is not a valid integer value"},
        {"\r\n7\r\n", "'' is not a valid integer value"},
        {"99999999999\r\n", "'99999999999' is not a valid integer value"},
    };
    // A fresh Project for each case keeps files from earlier cases out of the next one.
    for (const Case &C : Cases) {
        Project P;
        if (C.Counter) P.T.Write("Office.ctr", C.Counter);
        const TDiscIdResult R = NextBackupDiscId(P.Path, P.ProgramFolder);
        EXPECT_FALSE(R) << (C.Counter ? C.Counter : "(none)");
        EXPECT_TRUE(R.Id.isEmpty());
        EXPECT_TRUE(R.Error.startsWith(C.Error)) << R.Error.toStdString();
        if (C.Counter)
            EXPECT_EQ(qbtest::ReadFile(P.Counter), C.Counter);
        else
            EXPECT_FALSE(std::filesystem::exists(P.Counter));
        EXPECT_FALSE(std::filesystem::exists(P.Dki)) << "no identity file without an identity";
    }
}

TEST(DiscIdentity, BlanksAroundTheNumberAndAByteOrderMarkAreAccepted) {
    Project P;
    // The counter is rewritten as "43" with CRLF, without the byte order mark or the blanks.
    P.T.Write("Office.ctr", "\xEF\xBB\xBF 42 \n");
    const TDiscIdResult R = TakeBackupDiscId(P.Path);
    ASSERT_TRUE(R) << R.Error.toStdString();
    EXPECT_EQ(R.Id, "Office_00042");
    EXPECT_EQ(qbtest::ReadFile(P.Counter), "43\r\n");
}

// Six threads each take 20 identities from counter 1. All 120 must succeed and be distinct, and
// the counter must end at 121.
TEST(DiscIdentity, RunsTakingIdentitiesAtOnceNeverShareANumber) {
    Project P;
    P.T.Write("Office.ctr", "1\r\n");
    constexpr int Runs = 6, Each = 20;
    std::mutex Lock;
    QStringList Ids, Errors;
    std::vector<std::thread> Threads;
    for (int I = 0; I < Runs; ++I)
        Threads.emplace_back([&] {
            for (int K = 0; K < Each; ++K) {
                const TDiscIdResult R = TakeBackupDiscId(P.Path);
                std::lock_guard<std::mutex> G(Lock);
                if (R)
                    Ids << R.Id;
                else
                    Errors << R.Error;
            }
        });
    for (auto &T : Threads)
        T.join();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    EXPECT_EQ(Ids.size(), Runs * Each);
    EXPECT_EQ(QSet<QString>(Ids.begin(), Ids.end()).size(), Runs * Each) << "a number given twice";
    EXPECT_EQ(qbtest::ReadFile(P.Counter), std::to_string(Runs * Each + 1) + "\r\n");
    // Nothing is left behind beside the counter.
    int Files = 0;
    // Only the counter may remain in the folder, so no helper file from the concurrent takes is
    // left behind.
    for ([[maybe_unused]] const auto &E : std::filesystem::directory_iterator(P.T.path()))
        ++Files;
    EXPECT_EQ(Files, 1);
}

// Creating the counter writes 1 into a new file and leaves an existing value such as 17 as it is;
// a missing folder fails with "Cannot create file".
TEST(DiscIdentity, CounterFileIsCreatedWithOneAndNeverReset) {
    Project P;
    const QString Ctr = QString::fromStdString(P.Counter);
    QString Error;
    ASSERT_TRUE(CreateCounterFile(Ctr, &Error)) << Error.toStdString();
    EXPECT_EQ(qbtest::ReadFile(P.Counter), "1\r\n");
    P.T.Write("Office.ctr", "17\r\n");
    ASSERT_TRUE(CreateCounterFile(Ctr, &Error));
    EXPECT_EQ(qbtest::ReadFile(P.Counter), "17\r\n");
    EXPECT_FALSE(CreateCounterFile(QString::fromStdString(P.T / "no/such/folder/x.ctr"), &Error));
    EXPECT_TRUE(Error.startsWith("Cannot create file"));
}
