/*
 * Reads and writes the backup tool's small text files. ReadRegularFile opens only regular files,
 * checking the name before opening and again through the descriptor. It reads at most the size
 * found and refuses anything over a limit. ReadTextLines and ReadSettingLines drop a leading UTF-8
 * byte-order mark, decode UTF-8 and split through SplitLines; the setting variant first rejects
 * bytes that SettingTextProblem names. Writing joins lines with CR LF and commits them through
 * QSaveFile.
 */
#include "TextLines.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qb {

namespace {

// Run logs are the largest files read this way; the files the tool writes
// itself stay far below their limit.
constexpr qint64 TextFileLimit = qint64{256} << 20;
// 64 << 20 is 67,108,864 bytes, the cap ReadSettingLines passes on.
constexpr qint64 SettingFileLimit = qint64{64} << 20;

QString SystemError(int Errno) {
    return QString::fromLocal8Bit(std::strerror(Errno));
}

// What a name that is not a regular file stands for, in words.
QString KindOf(mode_t Mode) {
    if (S_ISDIR(Mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(Mode)) return QStringLiteral("a pipe");
    if (S_ISSOCK(Mode)) return QStringLiteral("a socket");
    if (S_ISCHR(Mode) || S_ISBLK(Mode)) return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

void Say(QString *Error, const QString &Text) {
    if (Error) *Error = Text;
}

// CR LF becomes LF and one trailing LF is dropped: "a\r\nb\n" gives ["a", "b"], "a\n\n" gives
// ["a", ""], and "" or "\n" gives no lines.
QStringList SplitLines(QString Text) {
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (Text.endsWith(QLatin1Char('\n'))) Text.chop(1);
    if (Text.isEmpty()) return {};
    return Text.split(QLatin1Char('\n'));
}

// Only the three-byte UTF-8 mark at the very start is removed; a mark further in stays as text.
QByteArray WithoutBom(QByteArray Bytes) {
    if (Bytes.startsWith("\xEF\xBB\xBF")) Bytes.remove(0, 3);
    return Bytes;
}

} // namespace

std::optional<QByteArray> ReadRegularFile(const QString &Path, qint64 Limit, QString *Error) {
    const QByteArray Local = QFile::encodeName(Path);
    struct stat St {};
    // Looked at before it is opened: opening a pipe or a device can wait, or
    // do something of its own.
    if (::stat(Local.constData(), &St) != 0) {
        Say(Error, SystemError(errno));
        return std::nullopt;
    }
    if (!S_ISREG(St.st_mode)) {
        Say(Error, QStringLiteral("It is %1, not a file").arg(KindOf(St.st_mode)));
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting should the name have become a pipe since the stat,
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int Fd = ::open(Local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0) {
        Say(Error, SystemError(errno));
        return std::nullopt;
    }
    // The name may have been replaced between the look and the open.
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        // errno is saved before close can overwrite it; a regular mode here means fstat itself
        // failed, so its error text is reported.
        const int E = errno;
        ::close(Fd);
        Say(Error, S_ISREG(St.st_mode)
                       ? SystemError(E)
                       : QStringLiteral("It is %1, not a file").arg(KindOf(St.st_mode)));
        return std::nullopt;
    }
    if (St.st_size > Limit) {
        ::close(Fd);
        Say(Error, QStringLiteral("It is too large (%1 bytes; at most %2 are read)")
                       .arg(St.st_size)
                       .arg(Limit));
        return std::nullopt;
    }
    // The buffer is sized once from fstat: a file that grows is read only up to that size, and one
    // that shrinks ends the loop early and is cut to Got.
    QByteArray Bytes(static_cast<qsizetype>(St.st_size), Qt::Uninitialized);
    qsizetype Got = 0;
    while (Got < Bytes.size()) {
        const ssize_t N = ::read(Fd, Bytes.data() + Got, static_cast<size_t>(Bytes.size() - Got));
        // A read interrupted by a signal is retried rather than reported.
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) {
            const int E = errno;
            ::close(Fd);
            Say(Error, SystemError(E));
            return std::nullopt;
        }
        if (N == 0) break; // the file shrank meanwhile
        Got += N;
    }
    ::close(Fd);
    Bytes.truncate(Got);
    return Bytes;
}

std::optional<QStringList> ReadTextLines(const QString &Path, QString *Error) {
    const std::optional<QByteArray> Bytes = ReadRegularFile(Path, TextFileLimit, Error);
    if (!Bytes) return std::nullopt;
    return SplitLines(QString::fromUtf8(WithoutBom(*Bytes)));
}

QString SettingTextProblem(const QByteArray &Bytes) {
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF"))
        return QStringLiteral("it is UTF-16 text; it must be saved as UTF-8");
    // Checked after the mark test: UTF-16 without a mark still carries a NUL beside each ASCII
    // character.
    if (Bytes.contains('\0'))
        return QStringLiteral("it holds NUL bytes (UTF-16 text, or not text at all)");
    QStringDecoder Utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString Text = Utf8.decode(WithoutBom(Bytes));
    if (Utf8.hasError()) return QStringLiteral("it is not UTF-8 text");
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        // CR is allowed only directly before LF, so "a\r\nb" passes and "a\rb" is refused.
        if (C == u'\r') {
            if (I + 1 < Text.size() && Text[I + 1] == QLatin1Char('\n')) continue;
            return QStringLiteral("its lines end in CR alone; they must end in CR LF or LF");
        }
        if (C == u'\t' || C == u'\n') continue;
        // Rejects C0 controls other than TAB and LF, DEL, and C1 controls 0x80 to 0x9F; higher
        // UTF-16 units, surrogates included, pass.
        if (C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F))
            return QStringLiteral("it holds control characters (it is not a text file)");
    }
    return {};
}

std::optional<QStringList> ReadSettingLines(const QString &Path, QString *Error) {
    const std::optional<QByteArray> Bytes = ReadRegularFile(Path, SettingFileLimit, Error);
    if (!Bytes) return std::nullopt;
    if (const QString Problem = SettingTextProblem(*Bytes); !Problem.isEmpty()) {
        Say(Error, QStringLiteral("It cannot be used: ") + Problem);
        return std::nullopt;
    }
    return SplitLines(QString::fromUtf8(WithoutBom(*Bytes)));
}

QStringList TextLinesOf(const QByteArray &Bytes) {
    return SplitLines(QString::fromUtf8(WithoutBom(Bytes)));
}

QByteArray JoinTextLines(const QStringList &Lines) {
    QByteArray Out;
    for (const QString &L : Lines)
        Out += L.toUtf8() + QByteArrayLiteral("\r\n");
    return Out;
}

bool WriteTextLinesAtomic(const QString &Path, const QStringList &Lines, QString *Error) {
    QSaveFile F(Path);
    const QByteArray Bytes = JoinTextLines(Lines);
    // A failed open or short write skips commit, so Path keeps its old contents.
    if (!F.open(QIODevice::WriteOnly) || F.write(Bytes) != Bytes.size() || !F.commit()) {
        if (Error) *Error = F.errorString();
        return false;
    }
    return true;
}

} // namespace qb
