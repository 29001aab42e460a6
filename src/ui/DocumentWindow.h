// "Stop press" / "Readme": a document of the program folder in a window.
//
// Entry points for the main window:
//   ShowDocument(parent, StopPressDocument)  Help > Stop press
//   ShowDocument(parent, ReadmeDocument)     Help > View readme file
//   ShowStartupDocuments(parent)             the readme, then the stop press,
//       at the first activation when "Shown stop press" was false (the
//       database settings code reads and sets that flag).
#pragma once

#include "Documents.h"

#include <QDialog>

class QTextBrowser;

namespace qb {

class IDialogs;

class TForm13 : public QDialog {
    Q_OBJECT
public:
    // Dialogs tells the user when the document cannot be read (a message
    // box when null).
    explicit TForm13(QWidget *Parent = nullptr, IDialogs *Dialogs = nullptr);

    // The document's file name, relative to the program folder.
    QString TextFile = StopPressDocument.FileName;
    QTextBrowser *RichEdit1() const { return RichEdit1_; }

protected:
    bool event(QEvent *Event) override;

private:
    void FormActivate();
    QTextBrowser *RichEdit1_;
    IDialogs *Dialogs_;
    bool Reported_ = false;
};

// Shows the document modally.
void ShowDocument(QWidget *Parent, const TDocument &Document, IDialogs *Dialogs = nullptr);
// The readme and then the stop press.
void ShowStartupDocuments(QWidget *Parent);

} // namespace qb
