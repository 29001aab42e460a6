// "Preferences" (TForm2): the preferences of TPreferences, edited in a modal
// window centred on the main window.  OK saves them and leaves Cancelled
// false; Cancel reads the stored values back and sets Cancelled.  Closing
// the window otherwise drops the edits and leaves Cancelled as it was.
#pragma once

#include "Preferences.h"

#include <QAction>
#include <QDialog>

#include <memory>

namespace Ui {
class TForm2;
}

namespace qb {

class TForm2 : public QDialog {
    Q_OBJECT
public:
    TForm2(TPreferences &Prefs, TSettingsStore &Settings, QWidget *Parent = nullptr);
    ~TForm2() override;

    // Shows the window modally with the current values.
    void Execute();

    QAction *ActOk;
    QAction *ActCancel;

private:
    void Load();  // values -> controls
    void Store(); // controls -> values
    std::unique_ptr<Ui::TForm2> Ui_;
    TPreferences &Prefs_;
    TSettingsStore &Settings_;
};

} // namespace qb
