// Reading a text file the program's way: UTF-8, with or without a byte
// order mark at its start (editors on other systems write one).
#pragma once

#include <QFile>
#include <QString>

#include <optional>

namespace qb {

// The file's text, a leading byte order mark dropped; nullopt (and Error,
// the system's reason) when it cannot be opened or read.
inline std::optional<QString> ReadUtf8File(const QString &Path, QString *Error = nullptr) {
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
    return QString::fromUtf8(Bytes);
}

} // namespace qb
