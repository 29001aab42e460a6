/*
 * Answers every dialog of an unattended run without waiting for anyone. Message boxes get the
 * answer SafeAnswer picks, and file, folder, login and database windows return no value, as a
 * cancel would. Each call writes one "[unattended]" line through the log callback. With no
 * callback nothing is written, but the answers stay the same.
 */
#include "HeadlessDialogs.h"

namespace qb {

// Splits "description|patterns|description|patterns" into pairs, for example
// "Images|*.iso;*.img|All|*" gives ("Images", ["*.iso", "*.img"]) and ("All", ["*"]). Empty
// patterns such as the end of "*.iso;" are skipped.
QList<QPair<QString, QStringList>> ParseFileFilter(const QString &Filter) {
    QList<QPair<QString, QStringList>> Out;
    const QStringList Parts = Filter.split(QLatin1Char('|'));
    // i + 1 < size drops a last description that has no pattern part after it.
    for (qsizetype i = 0; i + 1 < Parts.size(); i += 2)
        Out.append({Parts[i], Parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)});
    return Out;
}

namespace {
QString OneLine(QString Text) {
    // "\r\n" is replaced before '\n'; in the other order each pair would leave a stray "\r" before
    // " / ".
    Text.replace(QLatin1String("\r\n"), QLatin1String(" / "));
    Text.replace(QLatin1Char('\n'), QLatin1String(" / "));
    return Text;
}
QString AnswerName(TModalResult R) {
    switch (R) {
    case TModalResult::Ok:
        return QStringLiteral("OK");
    case TModalResult::Cancel:
        return QStringLiteral("Cancel");
    case TModalResult::Yes:
        return QStringLiteral("Yes");
    case TModalResult::No:
        return QStringLiteral("No");
    case TModalResult::None:
        break;
    }
    // None, and any value the switch does not name, both read "none".
    return QStringLiteral("none");
}
} // namespace

// The order sets the preference: No over Cancel over Ok, and Yes is never chosen. Yes|No|Cancel
// gives No, Ok|Cancel gives Cancel, and Yes alone gives None.
TModalResult THeadlessDialogs::SafeAnswer(TMsgButtons Buttons) {
    if (Buttons.testFlag(TMsgButton::No)) return TModalResult::No;
    if (Buttons.testFlag(TMsgButton::Cancel)) return TModalResult::Cancel;
    if (Buttons.testFlag(TMsgButton::Ok)) return TModalResult::Ok;
    return TModalResult::None;
}

void THeadlessDialogs::Write(const QString &Kind, const QString &Caption, const QString &Text,
                             const QString &Answer) {
    if (!Log_) return;
    QString Line = QStringLiteral("[unattended] ") + Kind;
    // A line reads, for example: [unattended] question "Title": first / second -> No.
    if (!Caption.isEmpty()) Line += QStringLiteral(" \"") + Caption + QLatin1Char('"');
    Line += QStringLiteral(": ") + OneLine(Text);
    if (!Answer.isEmpty()) Line += QStringLiteral(" -> ") + Answer;
    Log_(Line);
}

void THeadlessDialogs::ShowMessage(const QString &Text) {
    Write(QStringLiteral("message"), ApplicationTitle, Text, QString());
}

TModalResult THeadlessDialogs::MessageBox(const QString &Text, const QString &Caption, TMsgIcon,
                                          TMsgButtons Buttons) {
    const TModalResult R = SafeAnswer(Buttons);
    // Only boxes that offer Yes, No or Cancel are logged with an answer; an Ok-only box is logged
    // as a message.
    const bool Question = Buttons.testFlag(TMsgButton::Yes) || Buttons.testFlag(TMsgButton::No) ||
                          Buttons.testFlag(TMsgButton::Cancel);
    Write(Question ? QStringLiteral("question") : QStringLiteral("message"), Caption, Text,
          Question ? AnswerName(R) : QString());
    return R;
}

std::optional<QString> THeadlessDialogs::OpenFileName(const TFileDialogRequest &Request) {
    // The filter text goes in the text slot; the logged "Cancel" matches the empty result.
    Write(QStringLiteral("open dialog"), Request.Title, Request.Filter, QStringLiteral("Cancel"));
    return std::nullopt;
}

std::optional<QString> THeadlessDialogs::SaveFileName(const TFileDialogRequest &Request) {
    Write(QStringLiteral("save dialog"), Request.Title, Request.Filter, QStringLiteral("Cancel"));
    return std::nullopt;
}

std::optional<TLogin> THeadlessDialogs::AskLogin(const QString &UserName) {
    // Only the suggested user name is logged; no password is ever taken.
    Write(QStringLiteral("login"), QStringLiteral("Database user name and password"), UserName,
          QStringLiteral("Cancel"));
    return std::nullopt;
}

std::optional<TServerDatabase>
THeadlessDialogs::AskServerDatabase(const TServerDatabase &Suggested) {
    Write(QStringLiteral("database window"), QStringLiteral("Add a PostgreSQL database"),
          Suggested.Name, QStringLiteral("Cancel"));
    return std::nullopt;
}

std::optional<QString> THeadlessDialogs::BrowseFolder(const QString &Title, const QString &) {
    Write(QStringLiteral("folder dialog"), Title, QString(), QStringLiteral("Cancel"));
    return std::nullopt;
}

} // namespace qb
