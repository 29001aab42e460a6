/*
 * Stands in for the program's dialogs in tests: each call is recorded in Asked, passed to OnAsk,
 * and answered from a queue the test fills (Answers, Paths, Logins, Servers). Message boxes with
 * anything beyond Ok take the next answer or, when none is queued, count as Unscripted and get
 * THeadlessDialogs::SafeAnswer.
 */
#include "ScriptedDialogs.h"

#include "HeadlessDialogs.h"

namespace qbtest {

void ScriptedDialogs::ShowMessage(const QString &Text) {
    TAsked A{TAsked::Message, qb::ApplicationTitle, Text, qb::TMsgIcon::None, qb::TMsgButton::Ok};
    Asked.append(A);
    if (OnAsk) OnAsk(A);
}

qb::TModalResult ScriptedDialogs::MessageBox(const QString &Text, const QString &Caption,
                                             qb::TMsgIcon Icon, qb::TMsgButtons Buttons) {
    TAsked A{TAsked::Box, Caption, Text, Icon, Buttons};
    Asked.append(A);
    if (OnAsk) OnAsk(A);
    // An Ok-only box needs no decision, so it leaves the Answers queue untouched.
    if (Buttons == qb::TMsgButtons(qb::TMsgButton::Ok)) return qb::TModalResult::Ok;
    if (Answers.empty()) {
        ++Unscripted;
        return qb::THeadlessDialogs::SafeAnswer(Buttons);
    }
    // Answers are used in the order they were queued.
    const qb::TModalResult R = Answers.front();
    Answers.pop_front();
    return R;
}

std::optional<QString> ScriptedDialogs::NextPath(TAsked A) {
    return Next(Paths, A);
}

std::optional<QString> ScriptedDialogs::OpenFileName(const qb::TFileDialogRequest &R) {
    // For file dialogs the recorded text is the filter, and the whole request is kept beside it.
    return NextPath({TAsked::OpenFile, R.Title, R.Filter, qb::TMsgIcon::None, {}, R});
}

std::optional<QString> ScriptedDialogs::SaveFileName(const qb::TFileDialogRequest &R) {
    return NextPath({TAsked::SaveFile, R.Title, R.Filter, qb::TMsgIcon::None, {}, R});
}

std::optional<QString> ScriptedDialogs::BrowseFolder(const QString &Title, const QString &Dir) {
    // For folders the recorded text is the starting folder.
    return NextPath({TAsked::Folder, Title, Dir, qb::TMsgIcon::None, {}});
}

std::optional<qb::TLogin> ScriptedDialogs::AskLogin(const QString &UserName) {
    // The recorded text is the user name offered to the dialog.
    return Next(Logins, {TAsked::Login,
                         QStringLiteral("Database user name and password"),
                         UserName,
                         qb::TMsgIcon::None,
                         {}});
}

std::optional<qb::TServerDatabase>
ScriptedDialogs::AskServerDatabase(const qb::TServerDatabase &Given) {
    // Recorded before the answer is taken, so a test can check what was offered even when no
    // answer is queued.
    Suggested.append(Given);
    return Next(Servers, {TAsked::Server,
                          QStringLiteral("Add a PostgreSQL database"),
                          Given.Name,
                          qb::TMsgIcon::None,
                          {}});
}

QStringList ScriptedDialogs::Texts() const {
    QStringList T;
    // In the order of the requests, message boxes and file dialogs alike.
    for (const TAsked &A : Asked)
        T << A.Text;
    return T;
}

} // namespace qbtest
