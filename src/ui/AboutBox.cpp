// Caption: "About".
#include "AboutBox.h"

#include "AboutInfo.h"
#include "BrowserWindow.h"
#include "ui_AboutBox.h"

#include <QApplication>
#include <QStyle>

namespace qb {

namespace {
// The escaped address fills %1 twice, once as the link target and once as the visible text, so an
// address with HTML characters shows as typed.
QString LinkText(const QString &Address) {
    // Blue and underlined, as links are.
    return QStringLiteral(
               "<a href=\"%1\" style=\"color: blue; text-decoration: underline;\">%1</a>")
        .arg(Address.toHtmlEscaped());
}
} // namespace

TAboutBox::TAboutBox(QWidget *Parent, const QDate &Today, const TWebAddresses &Web)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TAboutBox>()), Web_(Web) {
    Ui_->setupUi(this);
    // By default a link opens in the browser window; a caller may replace or clear OpenLink before
    // a link is clicked.
    OpenLink = [this](const QString &Address) { OpenBrowser(Address, this); };
    // Falls back to the style's standard drive icon when the application has no window icon.
    const QIcon AppIcon = QApplication::windowIcon().isNull()
                              ? QApplication::style()->standardIcon(QStyle::SP_DriveCDIcon)
                              : QApplication::windowIcon();
    Ui_->ProgramIcon->setPixmap(AppIcon.pixmap(64, 64));

    const TAboutTexts T = AboutTexts(Today);
    Ui_->ProductName->setText(T.ProductName);
    QFont Bold = Ui_->ProductName->font();
    Bold.setBold(true);
    Ui_->ProductName->setFont(Bold);
    Ui_->Version->setText(T.Version);
    Ui_->FileVersion->setText(T.FileVersion);
    Ui_->Copyright->setText(T.Copyright);
    Ui_->Comments->setText(T.Comments);
    Ui_->LabWeb->setText(LinkText(Web_.Program));
    Ui_->LabWeb2->setText(LinkText(Web_.Maker));
    // Each link row is hidden when its address is empty, and Label1 is hidden only when both
    // addresses are empty.
    Ui_->LabWeb->setVisible(!Web_.Program.isEmpty());
    Ui_->LabWeb2->setVisible(!Web_.Maker.isEmpty());
    Ui_->Label1->setVisible(!Web_.Program.isEmpty() || !Web_.Maker.isEmpty());
    connect(Ui_->LabWeb, &QLabel::linkActivated, this, &TAboutBox::LabWebClick);
    connect(Ui_->LabWeb2, &QLabel::linkActivated, this, &TAboutBox::LabWeb2Click);
    connect(Ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
    Ui_->Comments->setMinimumWidth(380);
    // Fixed at the size hint taken after the comment's minimum width is set, so the dialog cannot
    // be resized.
    setFixedSize(sizeHint());
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::LabWebClick() {
    // OpenLink is checked as well, since a caller may have cleared it.
    if (OpenLink && !Web_.Program.isEmpty()) OpenLink(Web_.Program);
}

void TAboutBox::LabWeb2Click() {
    if (OpenLink && !Web_.Maker.isEmpty()) OpenLink(Web_.Maker);
}

// Modal, with today's date and the default web addresses.
void ShowAboutBox(QWidget *Parent) {
    TAboutBox Box(Parent);
    Box.exec();
}

} // namespace qb
