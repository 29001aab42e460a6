// "QuarnelBurn!" (TForm1): the main window.  It shows TMainLogic: the
// project tree and its file list beside the folders and files of this
// computer, the log pane, the disk-usage gauge and the progress bars, and it
// hands every command, drop and close to the logic.
//
// Other windows join it through RegisterActionHandler (their action names are
// listed in MainLogic.h) and through the logic's Hooks; set them before the
// window is first shown, when the creation checks and the first activation run.
#pragma once

#include "MainLogic.h"

#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QShortcut;
class QToolBar;

namespace Ui {
class TForm1;
}

namespace qb {

class TForm2;
class TForm3;
class TProjectFileIcons;
class TProjectTreeIcons;
class TShellList;
class TShellTree;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    TForm1(TMainLogic &Logic, QWidget *Parent = nullptr);
    ~TForm1() override;

    TMainLogic &Logic() const { return L_; }
    // The action of that name ("ActBurn"), or null.
    QAction *Action(const QString &Name) const;
    void RegisterActionHandler(const QString &Name, std::function<void()> Handler);
    // Shows a folder of this computer in the shell views.
    void ShowFolder(const QString &Path);
    TShellTree *ShellTree() const;
    TShellList *ShellList() const;
    TForm2 *PreferencesWindow() const { return Prefs_; }
    TForm3 *DeviceCapabilitiesWindow() const { return DevCaps_; }
    // How often the drive is looked at for a changed disc while idle.
    static constexpr int DiscPollMs = 3000;
    // Keeps an object alive as long as the window (the parts a window made
    // for a picture needs).
    void Keep(std::shared_ptr<void> Object) { Kept_.push_back(std::move(Object)); }

protected:
    void showEvent(QShowEvent *E) override;
    void closeEvent(QCloseEvent *E) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateProgressRow();
    void BindViews();
    void Sync();
    void FlushMemo();
    void Paste();
    void DeleteTreeSelection();
    QAction *MenuItem(const QString &Caption, const QString &Command);

    std::unique_ptr<Ui::TForm1> Ui_;
    TMainLogic &L_;
    std::map<QString, QAction *> Actions_;
    QToolBar *ToolBar1 = nullptr;
    QToolBar *DriveBar = nullptr; // the drive and speed lists, a row of their own
    QComboBox *CBDrives = nullptr;
    QComboBox *CBSpeed = nullptr;
    QLabel *LabProgress = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *LabSpeed = nullptr;
    QPushButton *BtnCancel = nullptr;
    QShortcut *EscStop_ = nullptr;
    QProgressBar *PBCD = nullptr;
    QProgressBar *PBBuf = nullptr;
    QProgressBar *PHBuf = nullptr;
    QMenu *PopTools = nullptr;
    QMenu *PopTV = nullptr;
    QMenu *PopShellList = nullptr;
    QActionGroup *ViewStyles = nullptr;
    TProjectTreeIcons *TreeIcons_ = nullptr;
    TProjectFileIcons *FileIcons_ = nullptr;
    TForm2 *Prefs_ = nullptr;
    TForm3 *DevCaps_ = nullptr;
    QStringList PendingLines_;
    QTimer MemoFlush_;
    bool Shown_ = false;
    std::vector<std::shared_ptr<void>> Kept_;
};

} // namespace qb
