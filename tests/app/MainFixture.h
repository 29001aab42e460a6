// The main window's logic on an in-process virtual recorder, with scripted
// answers, a private settings file and program folder.  A "run" is one
// TMainLogic from construction to destruction, as one start of the program.
#pragma once

#include "MainLogic.h"
#include "RunJob.h"
#include "ScriptedDialogs.h"
#include "TempDir.h"
#include "VirtualRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace qbtest {

// The logic with its start of the burn observable: tests may stop short of
// the component (FakeBurn) or make the start throw.
class TTestLogic : public qb::TMainLogic {
public:
    using TMainLogic::TMainLogic;
    int BurnCalls = 0;
    bool FakeBurn = false;
    bool ThrowOnBurn = false;

protected:
    bool CallBurnCD() override {
        ++BurnCalls;
        if (ThrowOnBurn) throw std::runtime_error("THE BURN THREAD COULD NOT BE STARTED");
        if (FakeBurn) return true;
        return TMainLogic::CallBurnCD();
    }
};

inline QString Q(const std::string &S) {
    return QString::fromStdString(S);
}

class MainFixture : public ::testing::Test {
protected:
    MainFixture();
    ~MainFixture() override;

    // One start of the program: construction, the creation event and (when
    // Activate) the first activation with the recorder's drives.
    TTestLogic &Start(bool Activate = true);
    // The end of that run (the main window destroyed).
    void Stop();

    // A new blank disc in the drive.
    void Insert(qb::vrec::MediumKind Kind, uint32_t Blocks = 0, const std::string &Drive = "0");
    // Takes the unit attention a drive raises after a disc change, as the
    // system's media polling does for a real drive.
    void Settle(const std::string &Drive = "0");
    // Adds a second drive (a CD writer unless Configure changes it).
    void AddDrive(const std::string &Name, uint8_t Target,
                  const std::function<void(qb::vrec::DriveConfig &)> &Configure = {});
    // Turns events until Done or the time is up.
    bool WaitFor(const std::function<bool()> &Done, int Ms = 120000);
    // Until the logic asked the window to close.
    bool WaitForClose(int Ms = 120000);
    // Until the logic's running job (an action's work) has ended.
    bool Idle(int Ms = 120000) { return WaitIdle(*logic, Ms); }
    // One step of the logic, run as a job to its end.
    template <class T> T Run(qb::TTask<T> Task) { return RunJob(*logic, std::move(Task)); }

    QStringList LogLines() const { return log->Lines(); }
    bool Logged(const QString &Part) const;
    int CountAsked(const QString &Part) const;
    qb::vrec::Disc DiscNow(const std::string &Drive = "0");

    TempDir tmp;
    std::shared_ptr<qb::vrec::VirtualRecorder> rec;
    ScriptedDialogs dialogs;
    std::unique_ptr<qb::TSettingsStore> settings;
    std::unique_ptr<qb::TRunLog> log;
    std::unique_ptr<TTestLogic> logic;
    QString home; // the program folder, with its "/"
    int closeRequests = 0;
};

} // namespace qbtest
