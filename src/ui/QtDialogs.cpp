/*
 * Answers the program's dialog requests with Qt windows modal to Parent_. Message text has its
 * CRLF pairs turned into plain newlines, the program's icons and button flags are mapped to
 * QMessageBox's, and the box's answer is mapped back to a TModalResult. Filter strings are split
 * by ParseFileFilter and rebuilt as Qt name filters. The file and folder dialogs use the toolkit's
 * own QFileDialog with a name-only icon provider, and each returns nullopt when the user cancels
 * or nothing is selected.
 */
#include "QtDialogs.h"

#include "FileSystemModels.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace qb {

namespace {
// Windows-style line ends become single newlines; a lone "\r" is left as it is.
QString Plain(QString Text) {
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return Text;
}
// TMsgIcon::None, and any value not listed in the switch, gives a box with no icon.
QMessageBox::Icon QtIcon(TMsgIcon I) {
    switch (I) {
    case TMsgIcon::Information:
        return QMessageBox::Information;
    case TMsgIcon::Warning:
        return QMessageBox::Warning;
    case TMsgIcon::Error:
        return QMessageBox::Critical;
    case TMsgIcon::Question:
        return QMessageBox::Question;
    case TMsgIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
// The toolkit's own file dialog names and draws its entries as the windows'
// folder views do: by name and kind, never by what a file holds (a desktop's
// native dialog is the desktop's).
void NameOnly(QFileDialog &D) {
    D.setIconProvider(NameIconProvider());
}
} // namespace

void TQtDialogs::ShowMessage(const QString &Text) {
    QMessageBox Box(QMessageBox::NoIcon, ApplicationTitle, Plain(Text), QMessageBox::Ok, Parent_);
    Box.exec();
}

TModalResult TQtDialogs::MessageBox(const QString &Text, const QString &Caption, TMsgIcon Icon,
                                    TMsgButtons Buttons) {
    QMessageBox::StandardButtons B;
    if (Buttons.testFlag(TMsgButton::Ok)) B |= QMessageBox::Ok;
    if (Buttons.testFlag(TMsgButton::Cancel)) B |= QMessageBox::Cancel;
    if (Buttons.testFlag(TMsgButton::Yes)) B |= QMessageBox::Yes;
    if (Buttons.testFlag(TMsgButton::No)) B |= QMessageBox::No;
    // With none of the four known flags set, the box still gets Ok, so it can be answered.
    if (!B) B = QMessageBox::Ok;
    QMessageBox Box(QtIcon(Icon), Caption, Plain(Text), B, Parent_);
    // Any return value other than the four mapped buttons gives TModalResult::None.
    switch (Box.exec()) {
    case QMessageBox::Ok:
        return TModalResult::Ok;
    case QMessageBox::Cancel:
        return TModalResult::Cancel;
    case QMessageBox::Yes:
        return TModalResult::Yes;
    case QMessageBox::No:
        return TModalResult::No;
    default:
        return TModalResult::None;
    }
}

QString TQtDialogs::QtFilter(const QString &Filter) {
    QStringList Out;
    for (const auto &[Description, Patterns] : ParseFileFilter(Filter))
        Out << QStringLiteral("%1 (%2)").arg(Description, Patterns.join(QLatin1Char(' ')));
    return Out.join(QStringLiteral(";;"));
}

std::optional<QString> TQtDialogs::OpenFileName(const TFileDialogRequest &R) {
    QFileDialog D(Parent_, R.Title, R.InitialDir, QtFilter(R.Filter));
    NameOnly(D);
    D.setAcceptMode(QFileDialog::AcceptOpen);
    D.setFileMode(QFileDialog::ExistingFile);
    D.setDefaultSuffix(R.DefaultExt);
    // A preset name is selected only when one is given, so an empty FileName leaves the dialog's
    // default.
    if (!R.FileName.isEmpty()) D.selectFile(R.FileName);
    // Only the first selected file is returned; in ExistingFile mode just one can be chosen.
    if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return std::nullopt;
    return D.selectedFiles().constFirst();
}

std::optional<QString> TQtDialogs::SaveFileName(const TFileDialogRequest &R) {
    QFileDialog D(Parent_, R.Title, R.InitialDir, QtFilter(R.Filter));
    NameOnly(D);
    D.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user name a file that does not exist yet; DefaultExt is added when the
    // typed name has no suffix.
    D.setFileMode(QFileDialog::AnyFile);
    D.setDefaultSuffix(R.DefaultExt);
    if (!R.FileName.isEmpty()) D.selectFile(R.FileName);
    if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return std::nullopt;
    return D.selectedFiles().constFirst();
}

std::optional<QString> TQtDialogs::BrowseFolder(const QString &Title, const QString &InitialDir) {
    QFileDialog D(Parent_, Title, InitialDir);
    NameOnly(D);
    D.setFileMode(QFileDialog::Directory);
    D.setOption(QFileDialog::ShowDirsOnly);
    if (D.exec() != QDialog::Accepted || D.selectedFiles().isEmpty()) return std::nullopt;
    const QString Dir = D.selectedFiles().constFirst();
    // An accepted dialog that reports an empty path counts as cancelled.
    if (Dir.isEmpty()) return std::nullopt;
    return Dir;
}

} // namespace qb
