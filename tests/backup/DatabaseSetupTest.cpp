// The database setup and login flows, on SQLite and on a PostgreSQL user
// that needs a password.
#include "DatabaseSetup.h"
#include "BackupImage.h"
#include "HistoryFixture.h"
#include "HistoryLog.h"
#include "TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace qb;
using namespace qbtest;

namespace {

class MemorySecrets : public ISecretStore {
public:
    bool Available() override { return true; }
    std::optional<QString> Read(const QString &K) override {
        return Map.contains(K) ? std::optional<QString>(Map[K]) : std::nullopt;
    }
    bool Write(const QString &K, const QString &S) override {
        Map[K] = S;
        return true;
    }
    bool Remove(const QString &K) override { return Map.remove(K) > 0; }
    QMap<QString, QString> Map;
};

class DatabaseSetupTest : public HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        if (HasFatalFailure()) return;
        // A second database beside TestDb, always SQLite.
        THistoryDatabase Local{"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")};
        ASSERT_TRUE(THistoryDatabases(*Settings).Save(Local));
        Settings->WriteString("Selected Db", "Local");
    }
    bool TableIn(const QString &Db) {
        TSqlHistoryStore S(*Settings);
        if (!S.Open(Db, User, Password)) return false;
        bool Exists = false;
        EXPECT_TRUE(S.TableExists("BACKHIST", &Exists).Ok);
        return Exists;
    }
    MemorySecrets Secrets;
};

TEST_P(DatabaseSetupTest, SwitchingDatabasesAndTheCreateQuestion) {
    TDatabaseSetup Setup(*Settings, *Store, Dialogs, &Secrets);
    Setup.Change("TestDb"); // before the first activation: no effect
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Local");

    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    EXPECT_EQ(Setup.Names, QStringList({"Local", "TestDb"}));
    EXPECT_EQ(Setup.Selected, "Local");
    ASSERT_EQ(Dialogs.Asked.size(), 1);
    EXPECT_EQ(Dialogs.Asked[0].Text, "History table does not exist. Do you wish to create it?");
    EXPECT_EQ(Dialogs.Asked[0].Caption, "QuarnelBurn");
    EXPECT_EQ(Dialogs.Asked[0].Buttons, TMsgButton::Yes | TMsgButton::No);
    EXPECT_FALSE(TableIn("Local")); // No leaves the database as it was

    // The stored pair (the superuser's on PostgreSQL) opens TestDb.
    Settings->WriteString("User name", User);
    Secrets.Write(HistoryPasswordKey(User), Password);
    Dialogs.Asked.clear();
    Dialogs.Answers = {TModalResult::Yes};
    Setup.Change("TestDb");
    EXPECT_EQ(Dialogs.Texts(), QStringList({"History table does not exist. Do you wish to create "
                                            "it?",
                                            "Table created O.K."}));
    EXPECT_EQ(Settings->ReadString("Selected Db"), "TestDb");
    EXPECT_TRUE(TableIn("TestDb"));
    Setup.Close();
    EXPECT_FALSE(Store->IsOpen());
}

QB_BOTH_ENGINES(DatabaseSetupTest);

// ---- A PostgreSQL user with a password -------------------------------------------------

class PostgreSQLLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << TPgCluster::Why().toStdString();
        QString E;
        Pg->Exec("DROP TABLE IF EXISTS BACKHIST");
        Pg->Exec("CREATE ROLE alice LOGIN"); // once per cluster
        ASSERT_TRUE(Pg->Exec("ALTER ROLE alice PASSWORD 'right-horse'", &E)) << E.toStdString();
        ASSERT_TRUE(Pg->Exec("GRANT CREATE ON SCHEMA public TO alice", &E)) << E.toStdString();
        Ini = Tmp.filePath("settings.ini");
        Settings = std::make_unique<TSettingsStore>(Ini);
        THistoryDatabases(*Settings).Save({"Local", "QSQLITE", {}, 0, Tmp.filePath("local.db")});
        THistoryDatabases(*Settings).Save(
            {"Shared", "QPSQL", Pg->Host(), Pg->Port(), Pg->Database()});
        Settings->WriteString("Selected Db", "Local");
        qunsetenv("PGPASSFILE");
        qputenv("PGPASSFILE", Tmp.filePath("no-such-pgpass").toLocal8Bit());
    }
    void TearDown() override { qunsetenv("PGPASSFILE"); }

    // A later run of the program: settings read at start, a backup logged.
    QStringList LaterRun(ISecretStore *Secrets) {
        TMainState State;
        LoadDatabaseSettings(*Settings, State, Secrets);
        EXPECT_EQ(State.SelectedDb, "Shared");
        EXPECT_EQ(State.DbUserName, "alice");
        State.BackupProjectPath = Tmp.filePath("Office");
        State.BackupDiscId = "Office_00001";
        State.RejectedPaths = {"/home/alice/Data"};
        State.RejectedNames = {"x.txt"};
        TNCDBurner Burner;
        TBackupImage Image(Burner);
        Image.Start("Office_00001", Tmp.filePath("quarnel.dki"));
        THistoryBurn Burn{State, Image.Root.get(), Burner, false, true, {}};
        ScriptedDialogs D;
        QStringList Lines;
        THistoryContext Ctx{D, [&](const QString &L) { Lines << L; }, {}};
        TSqlHistoryStore Store(*Settings);
        LogBurnToHistory(Store, Burn, Ctx);
        Lines << D.Texts();
        return Lines;
    }

    QTemporaryDir Tmp;
    TPgCluster *Pg = nullptr;
    QString Ini;
    std::unique_ptr<TSettingsStore> Settings;
    ScriptedDialogs Dialogs;
};

TEST_F(PostgreSQLLoginTest, AWrongPairIsRefusedAndNothingStored) {
    TNoSecretStore None;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &None);
    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    Dialogs.Asked.clear();
    Dialogs.Logins = {TLogin{"alice", "wrong-horse"}};
    Setup.Change("Shared");
    EXPECT_EQ(Dialogs.Texts(), QStringList({"This database requires a user name and password", "",
                                            "Your user name/password is invalid"}));
    EXPECT_EQ(Dialogs.Asked[1].What, TAsked::Login);
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Local");
    EXPECT_FALSE(Settings->Contains("User name"));
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
    // Cancelling the login window: nothing more is said.
    Dialogs.Asked.clear();
    Setup.Change("Shared");
    EXPECT_EQ(Dialogs.Texts(),
              QStringList({"This database requires a user name and password", ""}));
}

TEST_F(PostgreSQLLoginTest, ARightPairServesLaterRunsThroughPgpass) {
    TNoSecretStore None;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &None);
    Dialogs.Answers = {TModalResult::No, TModalResult::Yes};
    Setup.Activate();
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    Setup.Change("Shared");
    EXPECT_TRUE(Dialogs.Showed("Table created O.K.")) << Dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(Dialogs.Showed("The password is not kept: there is no secret store on this "
                               "desktop.\r\nFor later runs put it in ~/.pgpass (or in the file "
                               "PGPASSFILE names)."));
    EXPECT_FALSE(Dialogs.Showed("Your user name/password is invalid"));
    Setup.Close();
    EXPECT_EQ(Settings->ReadString("Selected Db"), "Shared");
    EXPECT_EQ(Settings->ReadString("User name"), "alice");
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);

    // No secret store and no ~/.pgpass: the later run cannot open it.
    QStringList Lines = LaterRun(&None);
    EXPECT_TRUE(Lines.filter("Failed to open database Shared").size() > 0);
    // With the password in PGPASSFILE it can.
    const QString PgPass = Tmp.filePath("pgpass");
    {
        QFile F(PgPass);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(QStringLiteral("%1:%2:%3:alice:right-horse\n")
                    .arg(Pg->Host())
                    .arg(Pg->Port())
                    .arg(Pg->Database())
                    .toUtf8());
        F.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("PGPASSFILE", PgPass.toLocal8Bit());
    Lines = LaterRun(&None);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    EXPECT_TRUE(Lines.filter("horse").isEmpty());
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);
}

TEST_F(PostgreSQLLoginTest, ARightPairGoesToTheSecretStore) {
    ASSERT_TRUE(Pg->Exec("CREATE TABLE BACKHIST (FILE_NAME VARCHAR(255), FILE_DATE TIMESTAMP, "
                         "FILE_SIZE BIGINT, BACKUP_DATE TIMESTAMP, TEST_WRITE CHAR(1), "
                         "REJECTED_FILE CHAR(1), DISK_ID VARCHAR(40), SESSION_NO INTEGER, "
                         "FILE_PATH VARCHAR(4096), PROJECT_NAME VARCHAR(40))"));
    ASSERT_TRUE(Pg->Exec("GRANT ALL ON BACKHIST TO alice"));
    MemorySecrets Secrets;
    TSqlHistoryStore Store(*Settings);
    TDatabaseSetup Setup(*Settings, Store, Dialogs, &Secrets);
    Dialogs.Answers = {TModalResult::No};
    Setup.Activate();
    Dialogs.Logins = {TLogin{"alice", "right-horse"}};
    Setup.Change("Shared");
    EXPECT_FALSE(Dialogs.Showed("Your user name/password is invalid"));
    EXPECT_EQ(Secrets.Map.value(HistoryPasswordKey("alice")), "right-horse");
    Setup.Close();
    const QStringList Lines = LaterRun(&Secrets);
    EXPECT_TRUE(Lines.filter("Logged 0 files and 1 rejects").size() > 0)
        << Lines.join("\n").toStdString();
    EXPECT_TRUE(Lines.filter("horse").isEmpty());
    EXPECT_EQ(ReadFile(Ini.toStdString()).find("horse"), std::string::npos);

    // Switching back and forth uses the stored pair without asking.
    Dialogs.Asked.clear();
    TDatabaseSetup Again(*Settings, Store, Dialogs, &Secrets);
    Again.Activate();
    Again.Change("Local");
    Again.Change("Shared");
    EXPECT_FALSE(Dialogs.Showed("This database requires a user name and password"))
        << Dialogs.Texts().join("|").toStdString();
}

} // namespace
