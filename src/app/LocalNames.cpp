/*
 * Converts local file names between raw bytes and QString without losing any byte. LocalNameText
 * decodes valid UTF-8 and turns each stray byte into the code unit ForeignBase plus that byte, and
 * LocalNameBytes reverses this exactly. HoldsForeignBytes detects such mapped bytes. CarriedName
 * rewrites them as Latin-1 characters for the image and the history. PrintableText escapes them,
 * together with control and direction characters, so that a name fits on one log line. Each
 * QString scan skips a valid surrogate pair as one character, so only lone units in U+DC80..U+DCFF
 * count as foreign bytes.
 */
#include "LocalNames.h"

#include <algorithm>

namespace qb {

namespace {

constexpr char16_t ForeignBase = 0xDC00; // + the byte (0x80..0xFF)

// Only U+DC80..U+DCFF count, because LocalNameText maps only bytes 0x80..0xFF: a byte below 0x80
// is always valid UTF-8 on its own.
bool IsForeign(char16_t C) {
    return C >= ForeignBase + 0x80 && C <= ForeignBase + 0xFF;
}

// Length of the valid UTF-8 sequence at P (at most Left bytes), 0 if none.
int SequenceLength(const unsigned char *P, qsizetype Left, char32_t &Out) {
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5..0xFF could only
    // give values above U+10FFFF, so they are rejected at once; stray continuation bytes
    // 0x80..0xBF also fall to the final else.
    const unsigned char B = P[0];
    int N = 0;
    char32_t C = 0, Min = 0;
    if (B < 0x80) {
        Out = B;
        return 1;
    }
    if (B >= 0xC2 && B <= 0xDF) {
        N = 2;
        C = B & 0x1F;
        Min = 0x80;
    } else if (B >= 0xE0 && B <= 0xEF) {
        N = 3;
        C = B & 0x0F;
        Min = 0x800;
    } else if (B >= 0xF0 && B <= 0xF4) {
        N = 4;
        C = B & 0x07;
        Min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the input is invalid, so its bytes are kept one by one as
    // foreign bytes; for example, a trailing 0xE9 with Left 1 needs 3 bytes and yields 0.
    if (Left < N) return 0;
    // Each continuation byte must look like 10xxxxxx, and its low six bits are shifted in. For E2
    // 82 AC: C starts at 2, becomes (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    for (int I = 1; I < N; ++I) {
        if ((P[I] & 0xC0) != 0x80) return 0;
        C = (C << 6) | (P[I] & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
    if (C < Min || (C >= 0xD800 && C <= 0xDFFF) || C > 0x10FFFF) return 0;
    Out = C;
    return N;
}

// Writes one scalar value in the shortest UTF-8 form; the only caller passes combined pairs,
// non-surrogate units or U+FFFD, never a lone surrogate.
void AppendUtf8(QByteArray &Out, char32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

bool IsControl(char32_t C) {
    // C0 controls, DEL and the C1 range 0x80..0x9F.
    return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F);
}

bool TurnsDirection(char32_t C) {
    return (C >= 0x202A && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069);
}

} // namespace

QString LocalNameText(const char *Bytes, qsizetype Size) {
    const auto *P = reinterpret_cast<const unsigned char *>(Bytes);
    QString Out;
    // Each input byte gives at most one UTF-16 unit (a four-byte sequence gives two), so Size
    // units always suffice.
    Out.reserve(Size);
    for (qsizetype I = 0; I < Size;) {
        char32_t C = 0;
        const int N = SequenceLength(P + I, Size - I, C);
        // An invalid byte is consumed alone and decoding resumes at the very next byte, so one bad
        // lead byte never swallows valid text after it.
        if (N == 0) {
            Out += QChar(static_cast<char16_t>(ForeignBase + P[I]));
            ++I;
            continue;
        }
        // Values above the first plane need a surrogate pair in UTF-16.
        if (C < 0x10000) {
            Out += QChar(static_cast<char16_t>(C));
        } else {
            Out += QChar(QChar::highSurrogate(C));
            Out += QChar(QChar::lowSurrogate(C));
        }
        I += N;
    }
    return Out;
}

QByteArray LocalNameBytes(const QString &Text) {
    // Text without mapped bytes goes straight through QString::toUtf8; the loop below handles only
    // mixed text.
    if (!HoldsForeignBytes(Text)) return Text.toUtf8();
    QByteArray Out;
    Out.reserve(Text.size() * 2);
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        if (QChar::isHighSurrogate(C) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            AppendUtf8(Out, QChar::surrogateToUcs4(C, Text[I + 1].unicode()));
            ++I;
        } else if (IsForeign(C)) {
            // Subtracting the base restores the original byte: U+DCE9 gives back 0xE9.
            Out += static_cast<char>(C - ForeignBase);
        } else {
            // Any other lone surrogate cannot be written as UTF-8, so it is written as U+FFFD
            // instead.
            AppendUtf8(Out, QChar::isSurrogate(C) ? char32_t{0xFFFD} : char32_t{C});
        }
    }
    return Out;
}

bool HoldsForeignBytes(const QString &Text) {
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t C = Text[I].unicode();
        // Foreign bytes are surrogates, so every other unit is skipped cheaply.
        if (!QChar::isSurrogate(C)) continue;
        // A pair is an ordinary character beyond the first plane.
        if (QChar::isHighSurrogate(C) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            ++I;
            continue;
        }
        if (IsForeign(C)) return true;
    }
    return false;
}

QString CarriedName(const QString &Text) {
    // The same object is returned when no mapping is needed, which avoids a copy for most names.
    if (!HoldsForeignBytes(Text)) return Text;
    QString Out = Text;
    for (qsizetype I = 0; I < Out.size(); ++I) {
        const char16_t C = Out[I].unicode();
        if (QChar::isHighSurrogate(C) && I + 1 < Out.size() && Out[I + 1].isLowSurrogate()) {
            ++I;
            continue;
        }
        // For example, "caf" plus U+DCE9 becomes "café". Bytes 0x80..0x9F become C1 controls here,
        // which the image refuses.
        if (IsForeign(C)) Out[I] = QChar(static_cast<char16_t>(C - ForeignBase));
    }
    return Out;
}

QString PrintableText(const QString &Text) {
    // Printable ASCII, as most names are, is shown as it is (no copy).
    const bool Ascii = std::all_of(Text.cbegin(), Text.cend(), [](QChar Q) {
        return Q.unicode() >= 0x20 && Q.unicode() < 0x7F;
    });
    if (Ascii) return Text;
    QString Out;
    Out.reserve(Text.size());
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t U = Text[I].unicode();
        char32_t C = U;
        // A valid pair is an ordinary character beyond the first plane and is copied unchanged.
        if (QChar::isHighSurrogate(U) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            Out += Text[I];
            Out += Text[I + 1];
            ++I;
            continue;
        }
        if (IsForeign(U)) {
            // A foreign byte is shown as the byte it stands for: U+DCE9 is written as "\xE9".
            Out += QString::asprintf("\\x%02X", static_cast<unsigned>(U - ForeignBase));
        } else if (C < 0x20 || C == 0x7F) {
            Out += QString::asprintf("\\x%02X", static_cast<unsigned>(C));
        } else if (IsControl(C) || TurnsDirection(C)) {
            Out += QString::asprintf("\\u{%04X}", static_cast<unsigned>(C));
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

} // namespace qb
