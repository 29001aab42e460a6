#include "TextLines.h"

#include "Utf8File.h"

#include <QSaveFile>

namespace qb {

std::optional<QStringList> ReadTextLines(const QString &Path, QString *Error) {
    std::optional<QString> Read = ReadUtf8File(Path, Error);
    if (!Read) return std::nullopt;
    QString &Text = *Read;
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (Text.endsWith(QLatin1Char('\n'))) Text.chop(1);
    if (Text.isEmpty()) return QStringList();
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
