#include "RunLog.h"

#include "LocalNames.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace qb {

namespace {
QByteArray Encode(const QString &Line) {
    return Line.toUtf8() + QByteArrayLiteral("\r\n");
}

// Whether the line holds a character that must not reach the log as it is
// (a control character, one that turns the text's direction, a byte of a
// name that is not UTF-8).
bool NeedsEscape(const QString &Line) {
    for (const QChar C : Line) {
        const char16_t U = C.unicode();
        if (U < 0x20 || (U >= 0x7F && U <= 0x9F) || (U >= 0x202A && U <= 0x202E) ||
            (U >= 0x2066 && U <= 0x2069) || QChar::isSurrogate(U))
            return true;
    }
    return false;
}
} // namespace

TRunLog::TRunLog(QObject *Parent) : QObject(Parent) {}

TRunLog::~TRunLog() = default;

QString TRunLog::FileNameFor(const QDateTime &When) {
    return When.toString(QStringLiteral("yyyyMMddHHmm")) + QStringLiteral(".log");
}

bool TRunLog::WriteRaw(const QByteArray &Bytes) {
    // One write per call: with O_APPEND the kernel never splits it between
    // two runs that share the file of a minute.
    return File_.isOpen() && File_.write(Bytes) == Bytes.size();
}

bool TRunLog::Open(const QString &LogsFolder, const QDateTime &Now) {
    std::lock_guard<std::mutex> G(Lock_);
    Folder_ = QDir::cleanPath(LogsFolder);
    if (!QDir().mkpath(Folder_)) return false;
    File_.close();
    File_.setFileName(Folder_ + QLatin1Char('/') + FileNameFor(Now));
    if (!File_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return false;
    QByteArray All;
    for (const QString &L : Lines_)
        All += Encode(L);
    return All.isEmpty() || WriteRaw(All);
}

void TRunLog::Append(const QString &Line) {
    // A line with embedded breaks is several lines of the log.
    QStringList Parts;
    if (!Line.contains(QLatin1Char('\n'))) {
        Parts.append(Line);
    } else {
        QString Text = Line;
        Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        Parts = Text.split(QLatin1Char('\n'));
    }
    // What is left of control characters (from a file name, a drive's
    // text) is written escaped: a log line is one line, and shows what
    // the text held.
    for (QString &P : Parts)
        if (NeedsEscape(P)) P = PrintableText(P);
    {
        std::lock_guard<std::mutex> G(Lock_);
        QByteArray Bytes;
        for (const QString &P : Parts) {
            Lines_.append(P);
            Bytes += Encode(P);
        }
        WriteRaw(Bytes);
    }
    for (const QString &P : Parts)
        emit LineAppended(P);
}

void TRunLog::AppendLine(const std::string &Line) {
    Append(QString::fromStdString(Line));
}

QStringList TRunLog::Lines() const {
    std::lock_guard<std::mutex> G(Lock_);
    return Lines_;
}

QByteArray TRunLog::Text() const {
    std::lock_guard<std::mutex> G(Lock_);
    QByteArray All;
    for (const QString &L : Lines_)
        All += Encode(L);
    return All;
}

QString TRunLog::FilePath() const {
    std::lock_guard<std::mutex> G(Lock_);
    return File_.fileName();
}

QString TRunLog::Save(const QDateTime &Now) {
    std::lock_guard<std::mutex> G(Lock_);
    if (Folder_.isEmpty()) throw std::runtime_error("The run log has no folder");
    QDir().mkpath(Folder_);
    const QString Target = Folder_ + QLatin1Char('/') + FileNameFor(Now);

    QByteArray All;
    for (const QString &L : Lines_)
        All += Encode(L);

    const QString Current = File_.isOpen() ? File_.fileName() : QString();
    if (Current == Target) {
        Saved_ = true;
        return Target;
    }
    if (!Current.isEmpty()) {
        File_.close();
        // The start minute's file may hold another run's lines too: move
        // only when it is ours alone and the target is free.
        if (!QFileInfo::exists(Target) && QFileInfo(Current).size() == All.size() &&
            QFile::rename(Current, Target)) {
            Saved_ = true;
            return Target;
        }
    }
    QFile Out(Target);
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        Out.write(All) != All.size())
        throw std::runtime_error(QStringLiteral("Could not write the run log %1: %2")
                                     .arg(Target, Out.errorString())
                                     .toStdString());
    Out.close();
    // The lines are now in the target; the start minute's copy goes when it
    // held nothing but them.
    if (!Current.isEmpty() && QFileInfo(Current).size() == All.size()) QFile::remove(Current);
    File_.setFileName(Target);
    Saved_ = true;
    return Target;
}

} // namespace qb
