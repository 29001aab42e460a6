// Scripted answers for the dialog interface: tests queue the answers the
// user would give and read back everything the program asked or showed.
#pragma once

#include "Dialogs.h"

#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace qbtest {

struct TAsked {
    enum Kind { Message, Box, OpenFile, SaveFile, Folder, Login, Server } What;
    QString Caption;
    QString Text;
    qb::TMsgIcon Icon = qb::TMsgIcon::None;
    qb::TMsgButtons Buttons;
    // The whole request of a file dialog (title, filter, folder, name).
    qb::TFileDialogRequest Request;
};

class ScriptedDialogs : public qb::IDialogs {
public:
    // Answers, taken in order by the message boxes that have buttons to
    // choose from (ShowMessage and OK-only boxes take none).
    std::deque<qb::TModalResult> Answers;
    // Answers of the file and folder dialogs, in order (nullopt: cancel).
    std::deque<std::optional<QString>> Paths;
    // Answers of the login window, in order (nullopt: cancel).
    std::deque<std::optional<qb::TLogin>> Logins;
    // Answers of the "Add a PostgreSQL database" window, in order (nullopt:
    // cancel); the suggestions it was opened with are kept in Suggested.
    std::deque<std::optional<qb::TServerDatabase>> Servers;
    QList<qb::TServerDatabase> Suggested;
    // Called before an answer is taken (e.g. to insert a disc when asked).
    std::function<void(const TAsked &)> OnAsk;

    QList<TAsked> Asked;
    // Questions asked when no answer was queued (they got the safe answer).
    int Unscripted = 0;

    void ShowMessage(const QString &Text) override;
    qb::TModalResult MessageBox(const QString &Text, const QString &Caption, qb::TMsgIcon Icon,
                                qb::TMsgButtons Buttons) override;
    std::optional<QString> OpenFileName(const qb::TFileDialogRequest &Request) override;
    std::optional<QString> SaveFileName(const qb::TFileDialogRequest &Request) override;
    std::optional<QString> BrowseFolder(const QString &Title, const QString &InitialDir) override;
    std::optional<qb::TLogin> AskLogin(const QString &UserName) override;
    std::optional<qb::TServerDatabase> AskServerDatabase(const qb::TServerDatabase &Given) override;

    // Texts of everything shown or asked, in order.
    QStringList Texts() const;
    bool Showed(const QString &Text) const { return Texts().contains(Text); }

private:
    std::optional<QString> NextPath(TAsked A);
    // Records the question, then takes the next queued answer (none left:
    // cancelled, and counted).
    template <class T> std::optional<T> Next(std::deque<std::optional<T>> &Queue, const TAsked &A) {
        Asked.append(A);
        if (OnAsk) OnAsk(A);
        if (Queue.empty()) {
            ++Unscripted;
            return std::nullopt;
        }
        std::optional<T> Answer;
        Answer.swap(Queue.front());
        Queue.pop_front();
        return Answer;
    }
};

} // namespace qbtest
