// The recorders as the backup project window sees them: the main window's
// drive list and selection, selecting a recorder by its device string and
// reading its disc (GetDiskSize), the media size of that disc in whole
// megabytes, and whether the recorder writes any recordable medium.
#pragma once

#include <QString>
#include <QStringList>

namespace qb {

class TNCDBurner;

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

// The drives of a burner component: its device list, and GetDiskSize's
// reading of the disc (a drive without a ready disc counts as 100 MB, a DVD
// that reports no sizes at all as 4600 MB).
class TBurnerDrives : public IBackupDrives {
public:
    explicit TBurnerDrives(TNCDBurner &Burner) : Burner_(Burner) {}
    QStringList DriveList() override;
    int SelectedIndex() override;
    void GetDiskSize(const QString &Device) override;
    int TotalMB() override { return TotalMB_; }
    bool CanWrite() override;
    QString DeviceString() override;

private:
    TNCDBurner &Burner_;
    int TotalMB_ = 100;
};

} // namespace qb
