// The secret store's answers: later, on the asker's thread, once; and the
// history password that moves out of the settings file only when the store
// has confirmed it keeps it.
#include "SecretStore.h"

#include "MemorySecrets.h"
#include "SettingsStore.h"
#include "TaskWait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace qb;
using namespace qbtest;
using TResult = TSecretAnswer::TResult;

namespace {

TEST(SecretStore, AnAnswerComesAfterTheRequestHasReturnedAndOnlyToALivingAsker) {
    MemorySecrets Secrets;
    Secrets.Map["k"] = "v";
    QObject Asker;
    std::optional<TSecretAnswer> Got;
    Secrets.Read("k", &Asker, [&](const TSecretAnswer &A) { Got = A; });
    EXPECT_FALSE(Got.has_value()); // the store had it at hand, and still did not call back
    ASSERT_TRUE(TurnUntil([&] { return Got.has_value(); }));
    EXPECT_EQ(Got->Result, TResult::Done);
    EXPECT_EQ(Got->Secret, "v");

    // An asker that went before the answer hears nothing (and nothing
    // touches it).
    auto Gone = std::make_unique<QObject>();
    bool Called = false;
    Secrets.Read("k", Gone.get(), [&](const TSecretAnswer &) { Called = true; });
    Gone.reset();
    std::optional<TSecretAnswer> Later;
    Secrets.Read("none", &Asker, [&](const TSecretAnswer &A) { Later = A; });
    ASSERT_TRUE(TurnUntil([&] { return Later.has_value(); }));
    EXPECT_EQ(Later->Result, TResult::NotFound);
    EXPECT_FALSE(Called);
}

// A store that never answers (a prompt nobody answers) is given up after
// its limit, once; one that refuses says why; where there is no store, the
// answer says so too, as late as any other.
TEST(SecretStore, SilenceRefusalAndNoStoreEachGetOneAnswer) {
    MemorySecrets Silent, Refusing;
    Silent.Mode = MemorySecrets::TMode::Silent;
    Silent.AnswerLimitMs = 50;
    Refusing.Mode = MemorySecrets::TMode::Refuse;
    TNoSecretStore None;
    const struct {
        const char *Name;
        ISecretStore *Store;
        TResult Result;
        QString Why;
    } Cases[] = {
        {"silent", &Silent, TResult::Refused, "the secret store did not answer within 0.05 s"},
        {"refusing", &Refusing, TResult::Refused, "the user turned the unlock prompt down"},
        {"none", &None, TResult::NoStore, ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        QObject Asker;
        int Calls = 0;
        TSecretAnswer Got;
        C.Store->Write("k", "v", &Asker, [&](const TSecretAnswer &A) {
            ++Calls;
            Got = A;
        });
        EXPECT_EQ(Calls, 0);
        ASSERT_TRUE(TurnUntil([&] { return Calls > 0; }));
        EXPECT_EQ(Got.Result, C.Result);
        EXPECT_EQ(Got.Why, C.Why);
        EXPECT_FALSE(Got.Ok());
    }
    // The silent store's limit answered; nothing more comes of it.
    QObject Asker;
    int Calls = 0;
    Silent.AnswerLimitMs = 20;
    Silent.Read("k", &Asker, [&](const TSecretAnswer &) { ++Calls; });
    ASSERT_TRUE(TurnUntil([&] { return Calls > 0; }));
    bool Settled = false;
    QTimer::singleShot(100, &Asker, [&] { Settled = true; });
    ASSERT_TRUE(TurnUntil([&] { return Settled; }));
    EXPECT_EQ(Calls, 1);
}

// ---- The desktop's store ------------------------------------------------------------

// On a session bus where no secret service runs, the desktop's store is
// asked without anyone waiting for it, and answers each request, later,
// that there is no store (the first answer tells it so: the ones after it
// are not asked of the bus again).
TEST(KeychainSecretStore, ABusWithoutASecretServiceIsNoStore) {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "no dbus-daemon to give the store a bus";
    QProcess Bus;
    Bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(Bus.waitForStarted());
    ASSERT_TRUE(TurnUntil([&] { return Bus.canReadLine() || Bus.state() != QProcess::Running; }));
    const QByteArray Address = Bus.readLine().trimmed();
    ASSERT_FALSE(Address.isEmpty());
    const QByteArray Was = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address);
    std::unique_ptr<ISecretStore> Store = MakeDesktopSecretStore();
    ASSERT_NE(dynamic_cast<TKeychainSecretStore *>(Store.get()), nullptr);
    QObject Asker;
    std::optional<TSecretAnswer> First, Second;
    Store->Read(HistoryPasswordKey("alice"), &Asker, [&](const TSecretAnswer &A) { First = A; });
    EXPECT_FALSE(First.has_value());
    EXPECT_TRUE(TurnUntil([&] { return First.has_value(); }));
    Store->Write(HistoryPasswordKey("alice"), "s3cret", &Asker,
                 [&](const TSecretAnswer &A) { Second = A; });
    EXPECT_FALSE(Second.has_value());
    EXPECT_TRUE(TurnUntil([&] { return Second.has_value(); }));
    Bus.kill();
    Bus.waitForFinished();
    if (Was.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", Was);
    ASSERT_TRUE(First && Second);
    EXPECT_EQ(First->Result, TResult::NoStore) << First->Why.toStdString();
    EXPECT_EQ(Second->Result, TResult::NoStore) << Second->Why.toStdString();
}

// ---- The history password in the settings file -------------------------------------

class ClearPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings = std::make_unique<TSettingsStore>(Tmp.filePath("settings.ini"));
        Settings->WriteString("Password", "s3cret");
    }
    // Starts the move as the history's settings do, in a job's body.
    void Start(ISecretStore *Secrets) { Runner.Start("Take", Take(Secrets)); }
    TTask<> Take(ISecretStore *Secrets) {
        Password = co_await TakeHistoryPassword(*Settings, Secrets, "alice",
                                                [this](const QString &L) { Lines << L; });
    }

    QTemporaryDir Tmp;
    std::unique_ptr<TSettingsStore> Settings;
    QStringList Lines;
    QString Password = "(none yet)";
    TJobRunner Runner;
};

TEST_F(ClearPasswordTest, LeavesTheFileOnlyOnceTheStoreConfirmedTheWrite) {
    MemorySecrets Secrets;
    Secrets.Mode = MemorySecrets::TMode::Hold;
    Start(&Secrets);
    ASSERT_EQ(Secrets.HeldRequests(), 1);
    // While the store has not answered, the file keeps the only copy.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Runner.Running());
    EXPECT_EQ(Settings->ReadString("Password"), "s3cret");
    EXPECT_EQ(Password, "(none yet)");
    Secrets.Release();
    ASSERT_TRUE(TurnUntil([&] { return !Runner.Running(); }));
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "s3cret");
    EXPECT_FALSE(Settings->Contains("Password"));
    EXPECT_EQ(Password, "s3cret");
    EXPECT_EQ(Lines, QStringList({"The database password moved from the settings file to the "
                                  "secret store"}));
}

// A write that was refused, never answered, or had no store to go to
// leaves the password where it was, used from there.
TEST_F(ClearPasswordTest, StaysInTheFileWhenTheWriteIsNotConfirmed) {
    MemorySecrets Refusing, Silent;
    Refusing.Mode = MemorySecrets::TMode::Refuse;
    Silent.Mode = MemorySecrets::TMode::Silent;
    Silent.AnswerLimitMs = 50;
    TNoSecretStore None;
    const struct {
        const char *Name;
        ISecretStore *Store;
        QString Why;
    } Cases[] = {
        {"refused", &Refusing,
         "the secret store did not keep it: the user turned the unlock prompt down"},
        {"never answered", &Silent,
         "the secret store did not keep it: the secret store did not answer within 0.05 s"},
        {"no store", &None, "no secret store to move it to"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        Lines.clear();
        Password = "(none yet)";
        Start(C.Store);
        ASSERT_TRUE(TurnUntil([&] { return !Runner.Running(); }));
        EXPECT_EQ(Password, "s3cret");
        EXPECT_EQ(Settings->ReadString("Password"), "s3cret");
        EXPECT_EQ(Lines, QStringList({"The database password stays in the settings file (" + C.Why +
                                      "): it is used from there; for unattended runs ~/.pgpass "
                                      "keeps it better"}));
    }
    EXPECT_TRUE(Refusing.Map.isEmpty());
}

// The user put a new password in the file while the store took the old
// one: the new one is not lost.
TEST_F(ClearPasswordTest, APasswordChangedWhileTheStoreAnsweredStays) {
    MemorySecrets Secrets;
    Secrets.Mode = MemorySecrets::TMode::Hold;
    Start(&Secrets);
    Settings->WriteString("Password", "n3w");
    Secrets.Release();
    ASSERT_TRUE(TurnUntil([&] { return !Runner.Running(); }));
    EXPECT_EQ(Settings->ReadString("Password"), "n3w");
}

} // namespace
