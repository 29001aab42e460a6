// "QuarnelBurn! Hint": the hint of the day.
//
// Entry point for the main window:
//   ShowHintOfTheDay(false) at its first activation (shows a hint only when
//   "Show hint" is on), ShowHintOfTheDay(true) from Help > Show hint.
// The hints come from the program folder's burntips.txt; the window steps
// through them, opens the help page behind "Tell me more", and on closing
// remembers the next hint and the "Show hints at startup" box.
#pragma once

#include "Hints.h"

#include <QDialog>

class QCheckBox;
class QTextEdit;
class QToolButton;

namespace qb {

class THintForm : public QDialog {
    Q_OBJECT
public:
    THintForm(THintBrowser Browser, QWidget *Parent = nullptr);

    const THintBrowser &Hints() const { return Browser_; }
    bool ShowAtStartup() const;

    void ToolNextHintClick();
    void ToolPreviousClick();
    void ToolMoreHelpClick();

protected:
    void showEvent(QShowEvent *Event) override;

private:
    void ShowHint();
    THintBrowser Browser_;
    bool Shown_ = false;
    QTextEdit *Memo1_;
    QCheckBox *CBShow_;
    QToolButton *ToolMoreHelp_;
};

// Shows the hint window modally when hints are on or Forced is true; does
// nothing when there is no hint to show.  Returns whether it was shown.
bool ShowHintOfTheDay(bool Forced, QWidget *Parent = nullptr);

} // namespace qb
