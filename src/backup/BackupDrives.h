// The recorders as the backup project window sees them: the main window's
// drive list and selection, selecting a recorder by its device string and
// reading its disc (GetDiskSize), the media size of that disc in whole
// megabytes, and whether the recorder writes any recordable medium.
#pragma once

#include <QString>
#include <QStringList>

namespace qb {

class TMainLogic;

class IBackupDrives {
public:
    virtual ~IBackupDrives() = default;
    virtual QStringList DriveList() = 0;
    // Index of the selected recorder in DriveList, -1 for none.
    virtual int SelectedIndex() = 0;
    // Selects the recorder named by Device and reads its disc.
    virtual void GetDiskSize(const QString &Device) = 0;
    // The media size of the disc last read, in whole megabytes.
    virtual int TotalMB() = 0;
    // The selected recorder writes CD-R, CD-RW, DVD-R or DVD-RAM.
    virtual bool CanWrite() = 0;
    // The selected recorder's device string.
    virtual QString DeviceString() = 0;
};

// No recorder at all, and a medium of MediaMB megabytes for the size gauge
// (windows shown apart from the main window: tests, measurements).
class TNoBackupDrives : public IBackupDrives {
public:
    explicit TNoBackupDrives(int MediaMB = 700) : MediaMB_(MediaMB) {}
    QStringList DriveList() override { return {}; }
    int SelectedIndex() override { return -1; }
    void GetDiskSize(const QString &) override {}
    int TotalMB() override { return MediaMB_; }
    bool CanWrite() override { return true; }
    QString DeviceString() override { return {}; }

private:
    int MediaMB_;
};

// The main window's drives.  The project window and the main window share
// one recorder selection: a recorder chosen in the project window (or
// named by a project it loads) is selected in the main window as well, by
// the main window's own GetDiskSize, so that its drive box, disc sizes and
// speeds show the drive it will burn to.
class TMainDrives : public IBackupDrives {
public:
    explicit TMainDrives(TMainLogic &Logic) : L_(Logic) {}
    QStringList DriveList() override;
    int SelectedIndex() override;
    void GetDiskSize(const QString &Device) override;
    int TotalMB() override;
    bool CanWrite() override;
    QString DeviceString() override;

private:
    TMainLogic &L_;
};

} // namespace qb
