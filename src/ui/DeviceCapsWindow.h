// "Device capabilities" (TForm3): what the selected drive reads and writes,
// its underrun protection and its maximum speeds, as the burner holds them.
// Modal, centred on the screen; a button and the menu item "E&xit" close it.
#pragma once

#include "MainLogic.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TForm3;
}

namespace qb {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget *Parent = nullptr);
    ~TForm3() override;

    // Fills the window (without showing it).
    void Show(const TDeviceCapsView &View);
    // Fills it and shows it modally.
    void Execute(const TDeviceCapsView &View);

private:
    std::unique_ptr<Ui::TForm3> Ui_;
};

} // namespace qb
