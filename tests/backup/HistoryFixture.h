// The history tests run against both engines: SQLite always, PostgreSQL on
// the throwaway cluster of PgCluster.h.  A test parameterised over TEngine
// gets a settings file with one named database "TestDb" on its engine, an
// empty database (no BACKHIST) and a store.
#pragma once

#include "HistoryIndexJob.h"
#include "HistoryStore.h"
#include "MainState.h"
#include "MemorySecrets.h"
#include "PgCluster.h"
#include "ScriptedDialogs.h"
#include "SettingsStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &S, std::ostream *Os) {
    *Os << '"' << S.toStdString() << '"';
}

namespace qbtest {

enum class TEngine { SQLite, PostgreSQL };
std::ostream &operator<<(std::ostream &Os, TEngine E);
std::string EngineName(const ::testing::TestParamInfo<TEngine> &Info);

class HistoryFixture : public ::testing::TestWithParam<TEngine> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens Store on TestDb (as the superuser on PostgreSQL).
    void OpenStore();
    // Makes BACKHIST in TestDb (Store stays open) and chooses TestDb in the
    // settings, with the user's password in Secrets, as the windows find it.
    void ChooseTestDbWithTable();
    // The main window's state for logging a backup of the project Office
    // into TestDb.
    qb::TMainState BackupState() const;
    // Runs SQL on TestDb through a second connection of the store's kind.
    void Sql(const QString &Text);
    // Rows of a query on the open store.
    qb::THistoryRows Query(const QString &Text);
    // A trigger that makes the engine refuse rows whose FILE_NAME is LIKE
    // Pattern.
    void RefuseNames(const QString &Pattern);

    bool Postgres() const { return GetParam() == TEngine::PostgreSQL; }

    QTemporaryDir Tmp;
    std::unique_ptr<qb::TSettingsStore> Settings;
    std::unique_ptr<qb::TSqlHistoryStore> Store;
    ScriptedDialogs Dialogs;
    MemorySecrets Secrets;
    QStringList LogLines;
    QString User, Password; // what opens TestDb
};

// Runs the one-time step to its end: its progress reports and its outcome.
struct TStepRun {
    QList<qb::THistoryIndexProgress> Reports;
    qb::THistoryIndexOutcome Outcome;
};
TStepRun RunStep(const qb::THistoryIndexTarget &Target);

#define QB_BOTH_ENGINES(Suite)                                                                     \
    INSTANTIATE_TEST_SUITE_P(                                                                      \
        Engines, Suite,                                                                            \
        ::testing::Values(::qbtest::TEngine::SQLite, ::qbtest::TEngine::PostgreSQL),               \
        ::qbtest::EngineName)

} // namespace qbtest
