/*
 * Answers the backup project window's drive questions from the main logic's view, state and first
 * burner, and passes disc reads on to it.
 */
#include "BackupDrives.h"

#include "MainLogic.h"

namespace qb {

QStringList TMainDrives::DriveList() {
    return L_.View.Drives;
}

int TMainDrives::SelectedIndex() {
    return L_.View.DriveIndex;
}

void TMainDrives::GetDiskSize(const QString &Device) {
    L_.GetDiskSize(Device);
}

int TMainDrives::TotalMB() {
    return L_.State.TotalMB;
}

// True if the first burner reports any one of the four write capabilities.
bool TMainDrives::CanWrite() {
    const TDeviceCapabilities &C = L_.Burner1.Capabilities;
    return C.Has(dcWriteCDR) || C.Has(dcWriteCDRW) || C.Has(dcWriteDVDR) || C.Has(dcWriteDVDRAM);
}

QString TMainDrives::DeviceString() {
    return QString::fromStdString(L_.Burner1.DeviceID);
}

} // namespace qb
