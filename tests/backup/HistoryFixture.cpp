/*
 * Builds the fixture shared by the history tests that run once on SQLite and once on PostgreSQL.
 * SetUp writes a settings file in a temporary folder holding one database entry named TestDb: on
 * PostgreSQL it points at the shared cluster, after dropping the history tables so each test
 * starts empty, and keeps the superuser's login in User and Password; on SQLite it points at
 * history.db in the folder and leaves both empty. Store is made but not opened, so OpenStore or
 * ChooseTestDbWithTable must come before Query. Sql works through a connection of its own, and
 * RunStep blocks until a one-time index job reports its outcome.
 */
#include "HistoryFixture.h"

#include <chrono>
#include <future>
#include <mutex>

namespace qbtest {

// Lets gtest print an engine by name in failure messages, not as a bare enum value.
std::ostream &operator<<(std::ostream &Os, TEngine E) {
    return Os << (E == TEngine::SQLite ? "SQLite" : "PostgreSQL");
}

// Gives each instance made by QB_BOTH_ENGINES a readable suffix, so a test shows up as e.g.
// Engines/Suite.Test/SQLite and Engines/Suite.Test/PostgreSQL.
std::string EngineName(const ::testing::TestParamInfo<TEngine> &Info) {
    return Info.param == TEngine::SQLite ? "SQLite" : "PostgreSQL";
}

void HistoryFixture::SetUp() {
    ASSERT_TRUE(Tmp.isValid());
    Settings = std::make_unique<qb::TSettingsStore>(Tmp.filePath("settings.ini"));
    qb::THistoryDatabase Db;
    Db.Name = QStringLiteral("TestDb");
    if (Postgres()) {
        TPgCluster *Pg = TPgCluster::Shared();
        ASSERT_NE(Pg, nullptr) << "the PostgreSQL test cluster did not start: "
                               << TPgCluster::Why().toStdString();
        // The cluster is shared by every PostgreSQL test, so tables left by an earlier test are
        // dropped here; without this, TestDb would not start empty.
        QString E;
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKHIST"), &E))
            << E.toStdString();
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKDISC"), &E))
            << E.toStdString();
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKREASON"), &E))
            << E.toStdString();
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKRUN"), &E))
            << E.toStdString();
        ASSERT_TRUE(Pg->Exec(QStringLiteral("DROP TABLE IF EXISTS BACKVERIFY"), &E))
            << E.toStdString();
        Db.Driver = QStringLiteral("QPSQL");
        Db.Host = Pg->Host();
        Db.Port = Pg->Port();
        Db.Database = Pg->Database();
        // Only PostgreSQL needs a login; on SQLite User and Password stay empty and are passed
        // empty to Open and to HistoryPasswordKey.
        User = Pg->SuperUser();
        Password = Pg->SuperPassword();
    } else {
        Db.Driver = QStringLiteral("QSQLITE");
        Db.Database = Tmp.filePath("history.db");
    }
    // The entry has to be saved before any Open by the name TestDb, since the store looks the name
    // up in these settings.
    ASSERT_TRUE(qb::THistoryDatabases(*Settings).Save(Db));
    Store = std::make_unique<qb::TSqlHistoryStore>(*Settings);
}

// Closes the store's connection here, before the fixture's members, Tmp among them, are destroyed.
void HistoryFixture::TearDown() {
    Store.reset();
}

void HistoryFixture::OpenStore() {
    const qb::THistoryStatus S = Store->Open(QStringLiteral("TestDb"), User, Password);
    ASSERT_TRUE(S.Ok) << S.Error.toStdString();
}

// Opens the store first, since the table is made through it; the password goes into Secrets under
// HistoryPasswordKey(User), not into the settings file.
void HistoryFixture::ChooseTestDbWithTable() {
    OpenStore();
    ASSERT_TRUE(Store->CreateHistoryTable().Ok);
    Settings->WriteString("Selected Db", "TestDb");
    Settings->WriteString("User name", User);
    Secrets.Map[qb::HistoryPasswordKey(User)] = Password;
}

qb::TMainState HistoryFixture::BackupState() const {
    qb::TMainState S;
    S.BackupProjectPath = Tmp.filePath("Office");
    S.SelectedDb = "TestDb";
    S.DbUserName = User;
    S.DbPassword = Password;
    return S;
}

// Other is a separate connection that closes when this returns, so statements such as trigger
// definitions reach TestDb without touching Store's state.
void HistoryFixture::Sql(const QString &Text) {
    qb::TSqlHistoryStore Other(*Settings);
    qb::THistoryStatus S = Other.Open(QStringLiteral("TestDb"), User, Password);
    ASSERT_TRUE(S.Ok) << S.Error.toStdString();
    S = Other.Execute({{Text}, {}});
    ASSERT_TRUE(S.Ok) << S.Error.toStdString() << "\n" << Text.toStdString();
}

qb::THistoryRows HistoryFixture::Query(const QString &Text) {
    qb::THistoryRows Rows;
    // Needs Store to be open already; on failure the test is marked failed and the rows gathered
    // so far, possibly none, are returned.
    const qb::THistoryStatus S = Store->RunQuery({{Text}, {}}, &Rows);
    EXPECT_TRUE(S.Ok) << S.Error.toStdString();
    return Rows;
}

void HistoryFixture::RefuseNames(const QString &Pattern) {
    // Names in tests are plain words: pasted into the trigger's text.
    if (Postgres()) {
        // PostgreSQL needs a trigger function and a trigger bound to it; SQLite takes the
        // condition inline in a WHEN clause. Both abort the INSERT with "row refused".
        Sql(QStringLiteral("CREATE OR REPLACE FUNCTION qb_refuse() RETURNS trigger AS $$ BEGIN "
                           "IF NEW.FILE_NAME LIKE '%1' THEN RAISE EXCEPTION 'row refused'; END IF; "
                           "RETURN NEW; END $$ LANGUAGE plpgsql")
                .arg(Pattern));
        Sql(QStringLiteral("CREATE TRIGGER qb_refuse BEFORE INSERT ON BACKHIST FOR EACH ROW "
                           "EXECUTE FUNCTION qb_refuse()"));
    } else {
        Sql(QStringLiteral("CREATE TRIGGER qb_refuse BEFORE INSERT ON BACKHIST WHEN "
                           "NEW.FILE_NAME LIKE '%1' BEGIN SELECT RAISE(ABORT, 'row refused'); END")
                .arg(Pattern));
    }
}

// Callbacks capture R, Lock and Done by reference, so Job lives only in the inner block and is
// gone before R is returned. Lock serialises appends to Reports; the outcome callback fulfils the
// promise, and the wait allows the job up to 120 seconds.
TStepRun RunStep(const qb::THistoryIndexTarget &Target) {
    TStepRun R;
    std::mutex Lock;
    std::promise<qb::THistoryIndexOutcome> Done;
    {
        qb::THistoryIndexJob Job(
            Target,
            [&](const qb::THistoryIndexProgress &P) {
                std::lock_guard<std::mutex> G(Lock);
                R.Reports << P;
            },
            [&](const qb::THistoryIndexOutcome &O) { Done.set_value(O); });
        auto F = Done.get_future();
        EXPECT_EQ(F.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        R.Outcome = F.get();
    }
    return R;
}

} // namespace qbtest
