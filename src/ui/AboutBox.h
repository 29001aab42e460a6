// "About": the program's name, versions, copyright and comments, and links
// to the maker's pages, which open in the browser window (a page without an
// address has no link).
//
// Entry point for the main window (Help > About, the About button):
//   ShowAboutBox(parent)
#pragma once

#include "AboutInfo.h"

#include <QDate>
#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TAboutBox;
}

namespace qb {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *Parent = nullptr, const QDate &Today = QDate::currentDate(),
                       const TWebAddresses &Web = WebAddresses);
    ~TAboutBox() override;

    // What the links do with their address (OpenBrowser by default).
    std::function<void(const QString &)> OpenLink;

    void LabWebClick();
    void LabWeb2Click();

private:
    std::unique_ptr<Ui::TAboutBox> Ui_;
    TWebAddresses Web_;
};

void ShowAboutBox(QWidget *Parent);

} // namespace qb
