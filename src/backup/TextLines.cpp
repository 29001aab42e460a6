#include "TextLines.h"

#include <QFile>
#include <QSaveFile>

namespace qb {

std::optional<QStringList> ReadTextLines(const QString &Path, QString *Error) {
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly)) {
        if (Error) *Error = F.errorString();
        return std::nullopt;
    }
    QByteArray Bytes = F.readAll();
    if (F.error() != QFileDevice::NoError) {
        if (Error) *Error = F.errorString();
        return std::nullopt;
    }
    if (Bytes.startsWith("\xEF\xBB\xBF")) Bytes.remove(0, 3);
    QString Text = QString::fromUtf8(Bytes);
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (Text.endsWith(QLatin1Char('\n'))) Text.chop(1);
    if (Text.isEmpty() && Bytes.isEmpty()) return QStringList();
    return Text.split(QLatin1Char('\n'));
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
    if (!F.open(QIODevice::WriteOnly) || F.write(Bytes) != Bytes.size() || !F.commit()) {
        if (Error) *Error = F.errorString();
        return false;
    }
    return true;
}

} // namespace qb
