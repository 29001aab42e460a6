// The answers of an unattended run: nobody is there to answer, so every
// question takes its safe answer (No, or Cancel when there is no No) and
// every message and question is written to the run log instead of waiting.
#pragma once

#include "Dialogs.h"

#include <functional>

namespace qb {

class THeadlessDialogs : public IDialogs {
public:
    // Log receives one line per message or question asked.
    explicit THeadlessDialogs(std::function<void(const QString &)> Log) : Log_(std::move(Log)) {}

    void ShowMessage(const QString &Text) override;
    TModalResult MessageBox(const QString &Text, const QString &Caption, TMsgIcon Icon,
                            TMsgButtons Buttons) override;
    std::optional<QString> OpenFileName(const TFileDialogRequest &Request) override;
    std::optional<QString> SaveFileName(const TFileDialogRequest &Request) override;
    std::optional<QString> BrowseFolder(const QString &Title, const QString &InitialDir) override;
    std::optional<TLogin> AskLogin(const QString &UserName) override;
    std::optional<TServerDatabase> AskServerDatabase(const TServerDatabase &Suggested) override;

    // The safe answer for a set of buttons.
    static TModalResult SafeAnswer(TMsgButtons Buttons);

private:
    void Write(const QString &Kind, const QString &Caption, const QString &Text,
               const QString &Answer);
    std::function<void(const QString &)> Log_;
};

} // namespace qb
