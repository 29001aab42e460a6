// The database setup and login flows, on SQLite and on a PostgreSQL user
// that needs a password.
#include "DatabaseSetup.h"
#include "BackupImage.h"
#include "HistoryFixture.h"
#include "HistoryLog.h"
#include "MemorySecrets.h"
#include "ServerReach.h"
#include "TaskWait.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

// Adds a second, SQLite-only database named Local to what HistoryFixture provides and selects it,
// so each test starts away from TestDb and must switch to reach it.
class DatabaseSetupTest : public HistoryFixture {
protected:
    // The base fixture is set up first; a fatal failure there returns before anything is saved
    // into settings the base could not prepare.
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        // A second database beside TestDb, always SQLite.
        THistoryDatabase Local{"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")};
        // Saving Local and then writing it as Selected Db makes Local the database an activated
        // setup opens first.
        ASSERT_TRUE(THistoryDatabases(*Settings).Save(Local));
        Settings->WriteString("Selected Db", "Local");
    }
    // Opens its own store on the named database with the fixture's user and password, apart from
    // the setup's store. A failed open counts as no table; a failed lookup is recorded as a test
    // failure and also returns false, because Exists keeps its initial value.
    bool TableIn(const QString &Db) {
        TSqlHistoryStore S(*Settings);
        if (!S.Open(Db, User, Password)) return false;
        bool Exists = false;
        EXPECT_TRUE(S.TableExists("BACKHIST", &Exists).Ok);
        return Exists;
    }
};

// Activate starts the setup on Local and lists Local and TestDb in that order. This test checks
// three things: Change does nothing before that first activation, declining the create question
// leaves Local untouched, and switching to TestDb with a stored user and password makes the table
// after a Yes.
TEST_P(DatabaseSetupTest, SwitchingDatabasesAndTheCreateQuestion) {
    TDatabaseSetup Setup(*Settings, *Store, Dialogs, &Secrets);
    Setup.Change("TestDb"); // before the first activation: no effect
    // Settled is asserted after every step so the checks that follow see the step's outcome rather
    // than work still pending.
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Local");

    // Local has no BACKHIST, so activating it raises exactly one create question; the single
    // scripted No declines it.
    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_EQ(Setup.Names, QStringList({"Local", "TestDb"}));
    EXPECT_EQ(Setup.Selected, "Local");
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Text, "History table does not exist. Do you wish to create it?");
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn");
    // The question offers only Yes and No, combined as flags.
    EXPECT_EQ(Dialogs.Asked[0].Buttons, TMsgButton::Yes | TMsgButton::No);
    EXPECT_FALSE(TableIn("Local")); // No leaves the database as it was

    // The stored pair (the superuser's on PostgreSQL) opens TestDb.
    Settings->WriteString("User name", User);
    // The password is filed under HistoryPasswordKey of the user name. With the user in settings
    // and this entry in the secret store, the switch needs no login window.
    Secrets.Map[HistoryPasswordKey(User)] = Password;
    Dialogs.Asked.clear();
    // Yes answers TestDb's create question, which is then followed by the confirmation text,
    // giving the two texts checked below.
    Dialogs.Answers = {TModalResult::Yes};
    Setup.Change("TestDb");
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_EQ(Dialogs.Texts(), QStringList({"History table does not exist. Do you wish to create "
                                            "it?",
                                            "Table created O.K."}));
    // Selected Db changes only once the switch has succeeded, unlike the ignored Change before
    // activation.
    EXPECT_EQ(Settings->ReadString("Selected Db"), "TestDb");
    EXPECT_TRUE(TableIn("TestDb"));
    // Closing the setup also closes the fixture's shared store, which is what the next line
    // checks.
    Setup.Close();
    EXPECT_FALSE(Store->IsOpen());
}

// Runs the parameterized test once per engine, on SQLite and on PostgreSQL.
QB_BOTH_ENGINES(DatabaseSetupTest);

// ---- A PostgreSQL user with a password -------------------------------------------------

class PostgreSQLLoginTest : public ::testing::Test {
protected:
    // Every test here needs the shared PostgreSQL cluster; without it the setup fails with the
    // reason the cluster gives.
    void SetUp() override {
        Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
        QString E;
        // Drops any BACKHIST left by an earlier test so each one starts without the table; the
        // result is not checked because there may be nothing to drop.
        Pg->Exec("DROP TABLE IF EXISTS BACKHIST");
        // The role outlives each test in the shared cluster, so a repeated CREATE ROLE fails
        // harmlessly and is not checked. The password is then reset every time so each test logs
        // in with the same pair.
        Pg->Exec("CREATE ROLE alice LOGIN"); // once per cluster
        ASSERT_TRUE(Pg->Exec("ALTER ROLE alice PASSWORD 'right-horse'", &E)) << E.toStdString();
        // CREATE on schema public lets alice make BACKHIST herself, which the paths that answer
        // Yes to the create question depend on.
        ASSERT_TRUE(Pg->Exec("GRANT CREATE ON SCHEMA public TO alice", &E)) << E.toStdString();
        Ini = Tmp.filePath("settings.ini");
        Settings = std::make_unique<TSettingsStore>(Ini);
        // Two named databases, a SQLite file and the cluster's database, with the SQLite one
        // selected so each test begins there.
        THistoryDatabases(*Settings).Save({"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")});
        THistoryDatabases(*Settings).Save(
            {"Shared", "QPSQL", Pg->Host(), Pg->Port(), Pg->Database()});
        Settings->WriteString("Selected Db", "Local");
        // PGPASSFILE is pointed at a path that does not exist, so no password file outside the
        // test can supply a password; only the file a test writes itself counts.
        qunsetenv("PGPASSFILE");
        qputenv("PGPASSFILE", Tmp.filePath("no-such-pgpass").toLocal8Bit());
    }
    // Clears the variable so the next test or process starts without the test's password file.
    void TearDown() override { qunsetenv("PGPASSFILE"); }

    // BACKHIST made by another hand, which alice may write.
    void TableForAlice() {
        // The table is made by the cluster's own connection, not by alice, so the create question
        // never arises. The column list gives the shape the history store writes into.
        ASSERT_TRUE(Pg->Exec("CREATE TABLE BACKHIST (FILE_NAME VARCHAR(255), FILE_DATE TIMESTAMP, "
                             "FILE_SIZE BIGINT, BACKUP_DATE TIMESTAMP, TEST_WRITE CHAR(1), "
                             "REJECTED_FILE CHAR(1), DISK_ID VARCHAR(40), SESSION_NO INTEGER, "
                             "FILE_PATH VARCHAR(4096), PROJECT_NAME VARCHAR(40))"));
        // Without this grant alice could see the table but not log rows into it.
        ASSERT_TRUE(Pg->Exec("GRANT ALL ON BACKHIST TO alice"));
    }

    // The setup window opened on Local, whose missing table is not made;
    // what it asked is forgotten.
    void OpenOnLocal(TDatabaseSetup &Setup) {
        // Local has no table, so the one question is answered No. The record is then cleared so
        // later text checks start empty.
        Dialogs.Answers = {TModalResult::No};
        Setup.Activate();
        ASSERT_TRUE(qbtest::Settled(Setup));
        Dialogs.Asked.clear();
    }

    // A later run of the program: settings read at start and again after
    // the burn (as the program reads them), a backup logged.
    // Given Loaded, the settings as the program read them already.
    QStringList LaterRun(ISecretStore *Secrets, const TMainState *Loaded = nullptr) {
        // State starts empty and is filled either from Loaded or by loading the settings.
        TMainState State;
        if (Loaded) {
            State = *Loaded;
        } else {
            // Loading twice follows the program, which reads at start and again after the burn;
            // the checks below must still hold after the second read.
            qbtest::RunToEnd(LoadDatabaseSettings(*Settings, State, Secrets));
            qbtest::RunToEnd(LoadDatabaseSettings(*Settings, State, Secrets));
        }
        EXPECT_EQ(State.SelectedDb, "Shared");
        EXPECT_EQ(State.DbUserName, "alice");
        // One rejected file and no burned files, so a successful log reads "Logged 0 files and 1
        // rejects".
        State.BackupProjectPath = Tmp.filePath("Office");
        State.BackupDiscId = "Office_00001";
        State.Rejected = {{"/home/alice/Data", "x.txt", {}}};
        TNCDBurner Burner;
        TBackupImage Image(Burner);
        Image.Start("Office_00001", Tmp.filePath("quarnel.dki"));
        // The burn points at the image root just started, together with the state and burner
        // above.
        THistoryBurn Burn{State, Image.Root.get(), Burner, false, true, {}};
        ScriptedDialogs D;
        QStringList Lines;
        // Log output from the history step is collected into Lines through the lambda.
        THistoryContext Ctx{D, [&](const QString &L) { Lines << L; }, {}};
        TSqlHistoryStore Store(*Settings);
        LogBurnToHistory(Store, Burn, Ctx);
        // Dialog texts are appended after the log lines, so callers can search one list for both.
        Lines << D.Texts();
        return Lines;
    }

    // Each test gets its own folder, which holds the settings file and any SQLite or password
    // files.
    QTemporaryDir Tmp;
    TPgCluster *Pg = nullptr;
    QString Ini;
    // Held by pointer because it can only be built in SetUp, once the folder path is known.
    std::unique_ptr<TSettingsStore> Settings;
    ScriptedDialogs Dialogs;
};

TEST_F(PostgreSQLLoginTest, AWrongPairIsRefusedAndNothingStored) {
    // No secret store: a password can come only from the login window.
    TNoSecretStore None;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &None);
    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    Dialogs.Asked.clear();
    // A single login with the wrong password is scripted for the window.
    Dialogs.Logins = {TLogin{"alice", "wrong-horse"}};
    Setup.Change("Shared");
    ASSERT_TRUE(qbtest::Settled(Setup));
    // Three texts follow: the notice, the login window itself (empty text), and the refusal.
    EXPECT_EQ(Dialogs.Texts(), QStringList({"This database requires a user name and password", "",
                                            "Your user name/password is invalid"}));
    // Asked[1] is the login window, between the notice and the refusal.
    EXPECT_EQ(Dialogs.Asked[1].What, TAsked::Login);
    // After a refused login the selection stays on Local and no user name is written. The settings
    // file holds no trace of the password.
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Local");
    EXPECT_FALSE(Settings->Contains("User name"));
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
    // Cancelling the login window: nothing more is said.
    Dialogs.Asked.clear();
    // The scripted logins are now used up, so the login window counts as cancelled: only the
    // notice and the window appear, with no refusal after them.
    Setup.Change("Shared");
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_EQ(Dialogs.Texts(),
              QStringList({"This database requires a user name and password", ""}));
}

TEST_F(PostgreSQLLoginTest, ARightPairServesLaterRunsThroughPgpass) {
    TNoSecretStore None;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &None);
    // No declines Local's question; Yes makes BACKHIST on Shared, which SetUp dropped.
    Dialogs.Answers = {TModalResult::No, TModalResult::Yes};
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    Setup.Change("Shared");
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_TRUE(Dialogs.Showed("Table created O.K.")) << Dialogs.Texts().join("|").toStdString();
    // With no secret store the password cannot be kept, and the user is pointed to the PostgreSQL
    // password file instead.
    EXPECT_TRUE(Dialogs.Showed("The password is not kept: there is no secret store on this "
                               "desktop.\r\nFor later runs put it in ~/.pgpass (or in the file "
                               "PGPASSFILE names)."));
    EXPECT_FALSE(Dialogs.Showed("Your user name/password is invalid"));
    Setup.Close();
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Shared");
    EXPECT_EQ(Settings->ReadString("User name"), "alice");
    // Only the user name reaches the settings file, never the password.
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);

    // No secret store and no ~/.pgpass: the later run cannot open it.
    QStringList Lines = LaterRun(&None);
    // Neither a secret store nor a readable password file supplies the password, so the later run
    // cannot connect.
    EXPECT_TRUE(Lines.filter("Failed to open database Shared").size() > 0);
    // With the password in PGPASSFILE it can.
    const QString PgPass = Tmp.filePath("pgpass");
    {
        QFile F(PgPass);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        // One password file line in host:port:database:user:password form, matching the saved
        // Shared entry.
        F.write(QStringLiteral("%1:%2:%3:alice:right-horse\n")
                    .arg(Pg->Host())
                    .arg(Pg->Port())
                    .arg(Pg->Database())
                    .toUtf8());
        // libpq ignores a password file that group or others can read, so owner-only access is
        // needed for it to be used.
        F.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // The later run now finds the password through this file.
    qputenv("PGPASSFILE", PgPass.toLocal8Bit());
    Lines = LaterRun(&None);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    // Neither the log nor the messages show the password.
    EXPECT_TRUE(Lines.filter("horse").isEmpty());
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
}

TEST_F(PostgreSQLLoginTest, ARightPairGoesToTheSecretStore) {
    // The table already exists, so the only answer needed is the No for Local.
    TableForAlice();
    MemorySecrets Secrets;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    Setup.Change("Shared");
    ASSERT_TRUE(qbtest::Settled(Setup));
    EXPECT_FALSE(Dialogs.Showed("Your user name/password is invalid"));
    // A login that succeeds is stored under the user's key in the secret store.
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "right-horse");
    Setup.Close();
    const QStringList Lines = LaterRun(&Secrets);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    EXPECT_TRUE(Lines.filter("horse").isEmpty());
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);

    // Switching back and forth uses the stored pair without asking.
    Dialogs.Asked.clear();
    // A fresh setup reads the user name from settings and the password from the store, so moving
    // between the two databases asks for nothing.
    TDatabaseSetup Again(*Settings, Store, Dialogs, &Secrets);
    Again.Activate();
    ASSERT_TRUE(qbtest::Settled(Again));
    Again.Change("Local");
    ASSERT_TRUE(qbtest::Settled(Again));
    Again.Change("Shared");
    ASSERT_TRUE(qbtest::Settled(Again));
    EXPECT_FALSE(Dialogs.Showed("This database requires a user name and password"))
        << Dialogs.Texts().join("|").toStdString();
}

// A password an earlier version left in the settings file serves a run
// without a secret store (an unattended one) all through, and stays; with
// a secret store it moves there and serves as well.
TEST_F(PostgreSQLLoginTest, APasswordLeftInTheSettingsFileIsUsed) {
    // Selected database, user and password are all written into the settings file, as an earlier
    // version stored them.
    TableForAlice();
    Settings->WriteString("Selected Db", "Shared");
    Settings->WriteString("User name", "alice");
    Settings->WriteString("Password", "right-horse");

    TNoSecretStore None;
    QStringList Lines = LaterRun(&None);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    // Without a secret store the password stays in the settings file, since there is nowhere to
    // move it.
    EXPECT_EQ(Settings->ReadString("Password"), "right-horse");

    MemorySecrets Secrets;
    Lines = LaterRun(&Secrets);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    // With a store the password moves there and leaves the settings file.
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "right-horse");
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
    // The third run has only the store to draw on, and still logs.
    Lines = LaterRun(&Secrets);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
}

// ---- A secret store that answers later ---------------------------------------------------

// The window is usable while the store has not answered (its unlock prompt
// waits for the user): the databases are listed at once, nothing is asked,
// and the history is opened with the password once it has come.
TEST_F(PostgreSQLLoginTest, ThePasswordThatArrivesLaterOpensTheDatabase) {
    TableForAlice();
    Settings->WriteString("Selected Db", "Shared");
    Settings->WriteString("User name", "alice");
    MemorySecrets Secrets;
    Secrets.Map[HistoryPasswordKey("alice")] = "right-horse";
    // Hold keeps each store request unanswered until Release is called.
    Secrets.Mode = MemorySecrets::TMode::Hold;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    int Ready = 0;
    Setup.Ready = [&] { ++Ready; };
    Setup.Activate();
    // Activate returns at once: the names and the saved selection are known before the password
    // arrives.
    EXPECT_EQ(Setup.Names, QStringList({"Local", "Shared"}));
    EXPECT_EQ(Setup.Selected, "Shared");
    EXPECT_TRUE(Setup.Waiting());
    // One request is outstanding: the password for the saved user.
    EXPECT_EQ(Secrets.HeldRequests(), 1);
    // One turn of the event loop shows that nothing moves on while the request is held.
    QCoreApplication::processEvents();
    EXPECT_FALSE(Store.IsOpen());
    EXPECT_EQ(Ready, 0);
    EXPECT_TRUE(Dialogs.Asked.isEmpty());

    Secrets.Release();
    ASSERT_TRUE(Settled(Setup));
    EXPECT_EQ(Ready, 1);
    EXPECT_TRUE(Store.IsOpen());
    // The password that arrived is the one the opened connection uses.
    EXPECT_EQ(Setup.IndexTarget().Password, "right-horse");
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
}

// Another database chosen while the password of the first is awaited: the
// late answer is not taken, and the choice made last is what opens.
TEST_F(PostgreSQLLoginTest, AChoiceMadeWhileWaitingReplacesTheWait) {
    TableForAlice();
    // Selected Db is left at Local, so activation begins there with a user already known.
    Settings->WriteString("User name", "alice");
    MemorySecrets Secrets;
    Secrets.Map[HistoryPasswordKey("alice")] = "right-horse";
    Secrets.Mode = MemorySecrets::TMode::Hold;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    int Ready = 0;
    Setup.Ready = [&] { ++Ready; };
    // Scripted in case Local's create question came up; the last check proves it was never used.
    Dialogs.Answers = {TModalResult::No}; // no table in Local
    Setup.Activate();
    Setup.Change("Shared");
    // Two requests are held: one from activating on Local and one from the switch to Shared.
    EXPECT_EQ(Secrets.HeldRequests(), 2);
    // Release answers both. Only the answer for the later choice is used, so Ready fires once.
    Secrets.Release();
    ASSERT_TRUE(Settled(Setup));
    EXPECT_EQ(Ready, 1);
    EXPECT_EQ(Setup.Selected, "Shared");
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Shared");
    EXPECT_TRUE(Store.IsOpen());
    // Local's question was never asked: its step was dropped unanswered.
    EXPECT_TRUE(Dialogs.Asked.isEmpty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Answers.size(), 1);
}

// A login is kept only once the store has said so; where it refuses, or
// never answers, the user is told that it is not kept, and why, and the
// database is used all the same.
TEST_F(PostgreSQLLoginTest, ALoginTheStoreDoesNotKeepIsSaidToBeNotKept) {
    TableForAlice();
    MemorySecrets Refusing, Silent;
    Refusing.Mode = MemorySecrets::TMode::Refuse;
    Silent.Mode = MemorySecrets::TMode::Silent;
    // 50 ms appears in the message below as 0.05 s, 50 divided by 1000.
    Silent.AnswerLimitMs = 50;
    // Each case pairs a store behaviour with the reason the user is then shown.
    const struct {
        const char *Name;
        MemorySecrets *Store;
        QString Why;
    } Cases[] = {{"refused", &Refusing, "the user turned the unlock prompt down"},
                 {"never answered", &Silent, "the secret store did not answer within 0.05 s"}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        // Resets before each case: Local is selected again, and with no user name the switch must
        // show the login window.
        Settings->WriteString("Selected Db", "Local");
        Settings->Remove("User name");
        TSqlHistoryStore Store(*Settings);
        TDatabaseSetup Setup(*Settings, Store, Dialogs, C.Store);
        OpenOnLocal(Setup);
        Dialogs.Logins = {TLogin{"alice", "right-horse"}};
        Setup.Change("Shared");
        ASSERT_TRUE(Settled(Setup));
        EXPECT_EQ(
            Dialogs.Texts(),
            QStringList({"This database requires a user name and password", "",
                         "The password is not kept: the secret store did not keep it (" + C.Why +
                             ").\r\nFor later runs put it in ~/.pgpass (or in the file "
                             "PGPASSFILE names)."}));
        // The store not keeping the password does not stop the database from being opened and
        // selected.
        EXPECT_TRUE(Store.IsOpen());
        EXPECT_EQ(Settings->ReadString("Selected Db"), "Shared");
        // Neither store holds an entry after its case.
        EXPECT_TRUE(C.Store->Map.isEmpty());
        Setup.Close();
    }
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
}

// Save waits for the store: until it has answered, nothing is said of the
// password and the step has not ended.
TEST_F(PostgreSQLLoginTest, ALoginIsKeptOnceTheStoreSaysSo) {
    TableForAlice();
    MemorySecrets Secrets;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    OpenOnLocal(Setup);
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    // Hold is set after OpenOnLocal, so only the write made by the switch is held.
    Secrets.Mode = MemorySecrets::TMode::Hold;
    Setup.Change("Shared"); // no user yet: nothing to read, a login to write
    ASSERT_EQ(Secrets.HeldRequests(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Setup.Waiting());
    // While the write is held the step has not ended and no word about keeping the password has
    // been shown.
    EXPECT_EQ(Dialogs.Texts(),
              QStringList({"This database requires a user name and password", ""}));
    EXPECT_TRUE(Secrets.Map.isEmpty());
    // After release the password is in the store; success adds no message, so the texts are
    // unchanged.
    Secrets.Release();
    ASSERT_TRUE(Settled(Setup));
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "right-horse");
    EXPECT_EQ(Dialogs.Texts(),
              QStringList({"This database requires a user name and password", ""}));
}

// The history of a burn connects with the password the store gave, when
// it gave it.
TEST_F(PostgreSQLLoginTest, TheHistoryConnectsWithThePasswordThatArrived) {
    TableForAlice();
    Settings->WriteString("Selected Db", "Shared");
    Settings->WriteString("User name", "alice");
    MemorySecrets Secrets;
    Secrets.Map[HistoryPasswordKey("alice")] = "right-horse";
    Secrets.Mode = MemorySecrets::TMode::Hold;
    TMainState State;
    TJobRunner Runner;
    // The coroutine awaits the settings load, so the runner stays busy while the store holds the
    // password request.
    auto Load = [&]() -> TTask<> { co_await LoadDatabaseSettings(*Settings, State, &Secrets); };
    Runner.Start("Load", Load());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Runner.Running());
    // The user name comes from settings at once; the password stays empty until the store answers.
    EXPECT_EQ(State.DbUserName, "alice");
    EXPECT_EQ(State.DbPassword, "");
    Secrets.Release();
    // Event loop turns go on until the load coroutine has finished.
    ASSERT_TRUE(TurnUntil([&] { return !Runner.Running(); }));
    EXPECT_EQ(State.DbPassword, "right-horse");
    // and a burn's history goes in with it.
    const QStringList Lines = LaterRun(&Secrets, &State);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
}

// ---- Adding a PostgreSQL database -------------------------------------------------------

TEST_F(PostgreSQLLoginTest, AnAddedDatabaseIsKeptWithoutPasswordAndChosen) {
    MemorySecrets Secrets;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    Dialogs.Answers = {TModalResult::No}; // no table in Local
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    Dialogs.Asked.clear();

    const TServerDatabase Office{"Office", Pg->Host(), Pg->Port(), Pg->Database()};
    // Three bad variants of Office, each failing one check. "shared" clashes with Shared because
    // name comparison ignores case, as the ServerDatabaseProblem cases show.
    TServerDatabase Taken = Office, Slash = Office, NoDatabase = Office;
    Taken.Name = "shared";
    Slash.Name = "Office/2";
    NoDatabase.Database = "";
    // Each refusal says why and opens the window again with what was given.
    Dialogs.Servers = {Taken, Slash, NoDatabase, Office};
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    Dialogs.Answers = {TModalResult::Yes}; // create the table
    ASSERT_TRUE(Setup.AddDatabase());
    ASSERT_TRUE(qbtest::Settled(Setup));
    // The server window's text is the name it was opened with: empty at first, then each refused
    // name. After Office is accepted come the login notice, the login window, the create question
    // and its confirmation.
    EXPECT_EQ(Dialogs.Texts(),
              QStringList({"", "There is already a database named shared", "shared",
                           "A database name cannot hold \"/\" or \"\\\"", "Office/2",
                           "Please give the name of the database on the server", "Office",
                           "This database requires a user name and password", "",
                           "History table does not exist. Do you wish to create it?",
                           "Table created O.K."}));
    // One suggestion per opening of the server window. The first is localhost on 5432, the usual
    // PostgreSQL port; the fourth carries back the empty database name that was refused.
    ASSERT_EQ(Dialogs.Suggested.size(), 4);
    EXPECT_EQ(Dialogs.Suggested[0].Host, "localhost");
    EXPECT_EQ(Dialogs.Suggested[0].Port, 5432);
    EXPECT_EQ(Dialogs.Suggested[3].Database, "");

    // Kept among the named databases, chosen, logged in to.
    EXPECT_EQ(Setup.Names, QStringList({"Local", "Office", "Shared"}));
    EXPECT_EQ(Setup.Selected, "Office");
    const auto Kept = THistoryDatabases(*Settings).Find("Office");
    ASSERT_TRUE(Kept.has_value());
    EXPECT_EQ(Kept->Driver, "QPSQL");
    EXPECT_EQ(Kept->Host, Pg->Host());
    EXPECT_EQ(Kept->Port, Pg->Port());
    EXPECT_EQ(Kept->Database, Pg->Database());
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Office");
    EXPECT_EQ(Settings->ReadString("User name"), "alice");
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "right-horse");
    Setup.Close();
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
    // The table is there for the next run.
    TSqlHistoryStore Later(*Settings);
    // A separate store opened on Office with the same pair finds the table made during setup.
    ASSERT_TRUE(Later.Open("Office", "alice", "right-horse").Ok);
    bool Exists = false;
    EXPECT_TRUE(Later.TableExists("BACKHIST", &Exists).Ok);
    EXPECT_TRUE(Exists);

    // Cancelled: nothing is added, nothing said.
    Dialogs.Asked.clear();
    // An empty answer stands for the server window being cancelled.
    Dialogs.Servers = {std::nullopt};
    EXPECT_FALSE(Setup.AddDatabase());
    ASSERT_TRUE(qbtest::Settled(Setup));
    // Only the window's own empty text is recorded; nothing is saved.
    EXPECT_EQ(Dialogs.Texts(), QStringList{""});
    EXPECT_EQ(THistoryDatabases(*Settings).Names(), QStringList({"Local", "Office", "Shared"}));
}

// ServerDatabaseProblem returns an empty string for an acceptable entry, otherwise the message for
// the problem found.
TEST(ServerDatabaseProblem, WhatCannotBeKept) {
    const QStringList Existing = {"QuarnelBurn", "Office"};
    const TServerDatabase Good{"Branch", "db.example.org", 5432, "backups"};
    struct Case {
        const char *Why;
        TServerDatabase D;
        QString Expected;
    };
    // Builds a copy of Good with one field changed, so each case fails on exactly one check.
    const auto With = [&](auto Change) {
        TServerDatabase D = Good;
        Change(D);
        return D;
    };
    // Names and database names made only of spaces count as empty. The port is valid from 1 to
    // 65535, checked at both edges. The clash message repeats the name as given, OFFICE, not the
    // stored Office.
    const QList<Case> Cases = {
        {"good", Good, ""},
        {"no name", With([](auto &D) { D.Name = "  "; }), "Please give the database a name"},
        {"backslash", With([](auto &D) { D.Name = "a\\b"; }),
         "A database name cannot hold \"/\" or \"\\\""},
        {"taken, other case", With([](auto &D) { D.Name = "OFFICE"; }),
         "There is already a database named OFFICE"},
        {"no host", With([](auto &D) { D.Host = ""; }),
         "Please give the host name or address of the server"},
        {"port 0", With([](auto &D) { D.Port = 0; }), "The port must be a number from 1 to 65535"},
        {"port 65536", With([](auto &D) { D.Port = 65536; }),
         "The port must be a number from 1 to 65535"},
        {"port 65535", With([](auto &D) { D.Port = 65535; }), ""},
        {"no database", With([](auto &D) { D.Database = " "; }),
         "Please give the name of the database on the server"},
    };
    for (const Case &C : Cases)
        EXPECT_EQ(ServerDatabaseProblem(C.D, Existing), C.Expected) << C.Why;
}

} // namespace

// ---- A server that does not answer -------------------------------------------------------

// Where nothing answers, the setup says so and where, and asks for no
// password: at a host and port, and at a socket folder without a server.
TEST(DatabaseSetupServer, NothingAnsweringIsReportedWithItsAddressNotAsAWrongPassword) {
    // The server cases connect through the PostgreSQL driver, so without it they cannot run.
    if (!QSqlDatabase::isDriverAvailable("QPSQL")) GTEST_SKIP() << "no QPSQL driver";
    QTemporaryDir Tmp;
    TSettingsStore Settings(Tmp.filePath("settings.ini"));
    // A port that was free a moment ago.
    const int Free = [] {
        const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Size = sizeof A;
        ::bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A);
        ::getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Size);
        ::close(Fd);
        // ntohs turns the port from network byte order into a host number.
        return int(ntohs(A.sin_port));
    }();
    ASSERT_GT(Free, 0);
    THistoryDatabases(Settings).Save({"Branch", "QPSQL", "127.0.0.1", Free, "backups"});
    // A host that is a directory path is taken by libpq as a Unix socket folder. This one holds no
    // server, so the expected message names libpq's socket file in it.
    THistoryDatabases(Settings).Save({"Socket", "QPSQL", Tmp.path(), 5432, "backups"});
    THistoryDatabases(Settings).Save({"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")});
    Settings.WriteString("Selected Db", "Local");
    TSqlHistoryStore Store(Settings);
    ScriptedDialogs Dialogs;
    MemorySecrets Secrets;
    TDatabaseSetup Setup(Settings, Store, Dialogs, &Secrets);
    Setup.Activate();
    ASSERT_TRUE(qbtest::Settled(Setup));
    const struct {
        QString Db, Where;
    } Cases[] = {{"Branch", QStringLiteral("127.0.0.1, port %1").arg(Free)},
                 {"Socket", "the socket " + Tmp.path() + "/.s.PGSQL.5432"}};
    for (const auto &C : Cases) {
        Dialogs.Asked.clear();
        // A login is scripted only so the test can show it is left unused when nothing answers.
        Dialogs.Logins = {TLogin{"alice", "any"}};
        Setup.Change(C.Db);
        ASSERT_TRUE(qbtest::Settled(Setup));
        // Exactly one message is expected: the unreachable report, with no login notice and no
        // login window.
        ASSERT_EQ(Dialogs.Asked.size(), 1) << Dialogs.Texts().join("|").toStdString();
        const QString Said = Dialogs.Asked[0].Text;
        EXPECT_TRUE(Said.startsWith("The database server of " + C.Db + " could not be reached at " +
                                    C.Where + ":\r\n"))
            << Said.toStdString();
        EXPECT_TRUE(Said.endsWith("Check that the server runs there and takes connections from "
                                  "this computer."));
        EXPECT_EQ(Dialogs.Logins.size(), 1u); // no login window
        // A failed switch leaves the selection on Local.
        EXPECT_EQ(Settings.ReadString("Selected Db"), "Local");
    }
}

TEST(DatabaseSetupServer, AListeningAddressIsReached) {
    // A socket that listens on a kernel-chosen loopback port, so a connection is accepted into the
    // backlog without any accept call.
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof A;
    ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A), 0);
    ASSERT_EQ(::listen(Fd, 1), 0);
    ::getsockname(Fd, reinterpret_cast<sockaddr *>(&A), &Size);
    // The reach check runs while the socket still listens; it is closed right after.
    const TServerReach R = ReachServer("127.0.0.1", ntohs(A.sin_port));
    ::close(Fd);
    EXPECT_TRUE(R.Reached) << R.Why.toStdString();
    EXPECT_TRUE(R.Why.isEmpty());
    // A name under .invalid is reserved never to resolve, so the check must fail and give a
    // reason.
    const TServerReach Unknown = ReachServer("no-such-host.invalid", 5432);
    EXPECT_FALSE(Unknown.Reached);
    EXPECT_FALSE(Unknown.Why.isEmpty());
}
