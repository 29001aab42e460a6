#include "BackupDrives.h"

#include "NCDBurner.h"

namespace qb {

namespace {
int WholeMB(uint64_t Blocks) {
    return static_cast<int>(Blocks * 2048 / 1048576);
}
} // namespace

QStringList TBurnerDrives::DriveList() {
    QStringList L;
    for (const std::string &D : Burner_.Devices)
        L << QString::fromStdString(D);
    return L;
}

int TBurnerDrives::SelectedIndex() {
    for (size_t I = 0; I < Burner_.Devices.size(); ++I)
        if (Burner_.Devices[I] == Burner_.DeviceID) return static_cast<int>(I);
    return -1;
}

void TBurnerDrives::GetDiskSize(const QString &Device) {
    Burner_.SetDeviceID(Device.toStdString());
    const TDisc Disc = Burner_.GetDiscInformation();
    if (!Disc.Ready) {
        TotalMB_ = 100;
        return;
    }
    TotalMB_ = WholeMB(Burner_.TotalBlocksOnDisc());
    if (Disc.TypeName.rfind("DVD", 0) == 0 && WholeMB(Burner_.UsedBlocksOnDisc()) == 0 &&
        Burner_.FreeBlocksOnDisc() == 0 && TotalMB_ == 0)
        TotalMB_ = 4600;
}

bool TBurnerDrives::CanWrite() {
    const TDeviceCapabilities &C = Burner_.Capabilities;
    return C.Has(dcWriteCDR) || C.Has(dcWriteCDRW) || C.Has(dcWriteDVDR) || C.Has(dcWriteDVDRAM);
}

QString TBurnerDrives::DeviceString() {
    return QString::fromStdString(Burner_.DeviceID);
}

} // namespace qb
