// Local file names as the project holds them.
//
// A Linux name is a string of bytes; the project keeps paths as QString.
// Bytes that do not form UTF-8 are kept one by one as the code points
// U+DC80..U+DCFF (lone low surrogates, which no UTF-8 text decodes to), so
// that every path read from a folder goes back to exactly the bytes it came
// from when the file is opened.
//
// The image and the history cannot hold such bytes as they are: they carry
// the name with each of those bytes read as the Latin-1 character of that
// code ("caf\xE9" is carried as "café"), and say so in the run log.  A byte
// from 0x80 to 0x9F reads as a C1 control character, which the image refuses:
// such a name is left out with that reason.
#pragma once

#include <QByteArray>
#include <QString>

namespace qb {

// The text of a local name or path (see above).
QString LocalNameText(const char *Bytes, qsizetype Size);
inline QString LocalNameText(const QByteArray &Bytes) {
    return LocalNameText(Bytes.constData(), Bytes.size());
}
// The bytes of a name or path made by LocalNameText (any other text: UTF-8).
QByteArray LocalNameBytes(const QString &Text);

// Whether the text holds bytes that are not UTF-8.
bool HoldsForeignBytes(const QString &Text);
// The name as the image and the history carry it (see above); a text
// without foreign bytes is returned as it is.
QString CarriedName(const QString &Text);

// The text with every control character, and every character that turns
// the direction of the text around, written as \xNN or \u{NNNN}, and every
// foreign byte as \xNN: a name as a line of the run log or of standard error
// shows it, one line whatever the name holds.
QString PrintableText(const QString &Text);

} // namespace qb
