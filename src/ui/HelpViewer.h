// "QuarnelBurn! Help": the program's help viewer, a window of its own that
// stays open beside the program (opening a topic never waits for it).
//
// Entry point for the main window and the other windows:
//   ShowHelpTopic("contents.htm") or ShowHelpTopic("quarnelburn.chm::/sql.htm")
// opens the page from the program folder's help/ in the one help viewer of
// the process, creating it on first use.  Links between pages stay in the
// viewer; links to the web open in the desktop's browser.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QUrl>

class QTextBrowser;
class QAction;

namespace qb {

class THelpViewer : public QMainWindow {
    Q_OBJECT
public:
    explicit THelpViewer(QWidget *Parent = nullptr);

    // Shows the page (a file URL, with or without an anchor).
    void ShowPage(const QUrl &Url);
    QUrl Page() const;
    QTextBrowser *Browser() const { return Browser_; }

private:
    void Print();
    QTextBrowser *Browser_;
    QAction *ActBack_, *ActForward_;
};

class IDialogs;

// Opens Topic in the help viewer; tells the user (through Dialogs, else a
// message box) when the page is not there.  Returns the viewer (null when
// the topic named no page).
THelpViewer *ShowHelpTopic(const QString &Topic, IDialogs *Dialogs = nullptr);
// The viewer ShowHelpTopic uses (null before the first use or after it was
// closed).
THelpViewer *CurrentHelpViewer();

} // namespace qb
