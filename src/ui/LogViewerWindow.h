// "View logs": the run logs of earlier runs, newest first; one is shown with
// its two header lines, and can be saved as a text file or printed.
//
// Entry point for the main window (Backup > View logs):
//   OpenLogViewer(parent)
#pragma once

#include "LogViewer.h"
#include "QtDialogs.h"

#include <QMainWindow>

#include <memory>

class QPrinter;

namespace Ui {
class TForm11;
}

namespace qb {

class TForm11 : public QMainWindow {
    Q_OBJECT
public:
    // Dialogs answers the questions (file names, errors); real message
    // boxes and file dialogs when null.
    explicit TForm11(QWidget *Parent = nullptr, IDialogs *Dialogs = nullptr);
    ~TForm11() override;

    // The first activation's work: list the logs, show the newest.
    void FillLogs();
    void ToolOkClick();
    void ToolSaveClick();
    void ToolPrintClick();
    // Prints the shown log on Printer, the job titled after the log.
    void PrintTo(QPrinter &Printer);

    QString MemoText() const;
    QStringList MemoLines() const;

protected:
    bool event(QEvent *Event) override;

private:
    std::unique_ptr<Ui::TForm11> Ui_;
    TQtDialogs QtDialogs_;
    TLogViewer Logic_;
    bool Filled_ = false;
    bool Showing_ = false; // changes of the list are ignored while it is filled
};

void OpenLogViewer(QWidget *Parent);

} // namespace qb
