// The run log: every line the program traces during a run (the log window
// of the main window shows the same lines), kept in memory and written to
// ProgramFolder/logs as the lines arrive, so that a run that crashes or is
// killed still leaves what it had logged.
//
// The file carries the name of the minute the run ends, "yyyymmddhhmm.log"
// (UTF-8, CR LF line ends).  While the run goes on, its lines go to the file
// of the minute it started; at the end that file is renamed to the minute of
// saving, or, when a file of that name already exists (two runs ending in the
// same minute), appended to it, so that no run replaces another's log.
//
// Lines may arrive from any thread (the burner's diagnostics come from its
// burn and erase threads); LineAppended is emitted on the thread that
// appended, so receivers that touch widgets connect with a queued connection.
#pragma once

#include "ScsiDevice.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QStringList>

#include <mutex>

namespace qb {

class TRunLog : public QObject, public TDebugWindow {
    Q_OBJECT
public:
    explicit TRunLog(QObject *Parent = nullptr);
    ~TRunLog() override;

    // Starts writing to LogsFolder (created when missing); the lines
    // appended so far are written first.  False when the file cannot be
    // opened: the lines are then kept in memory only, and Save tries again.
    bool Open(const QString &LogsFolder, const QDateTime &Now = QDateTime::currentDateTime());

    void Append(const QString &Line);
    // The burner component's debug output (TDebugWindow).
    void AppendLine(const std::string &Line) override;

    QStringList Lines() const;
    // The whole log as the file holds it (CR LF after every line).
    QByteArray Text() const;

    // Ends the run's file under the name of the minute Now; returns its path.
    // Throws std::runtime_error when the log cannot be written at all.
    QString Save(const QDateTime &Now = QDateTime::currentDateTime());

    // The file the lines go to now (empty before Open).
    QString FilePath() const;
    bool Saved() const { return Saved_; }

    // "yyyymmddhhmm.log" for the given time.
    static QString FileNameFor(const QDateTime &When);

signals:
    void LineAppended(const QString &Line);

private:
    bool WriteRaw(const QByteArray &Bytes);

    mutable std::mutex Lock_;
    QStringList Lines_;
    QString Folder_;
    QFile File_;
    bool Saved_ = false;
};

} // namespace qb
