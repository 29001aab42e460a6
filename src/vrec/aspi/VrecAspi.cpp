/*
 * Serves ASPI-style SRB requests from a VirtualRecorder. SendASPI32Command dispatches on the SRB's
 * first byte to the inquiry, device-type or execute handler. Each handler fills the SRB's status
 * fields and returns that same status. The adapter count is derived from the configured drive
 * addresses. HoldDrive wraps the store's per-drive file lock in a TDriveHold that keeps it for its
 * lifetime.
 */
#include "VrecAspi.h"

#include <algorithm>
#include <cstring>

namespace qb::vrec {

TVrecAspi::TVrecAspi(std::shared_ptr<VirtualRecorder> Recorder) : Recorder_(std::move(Recorder)) {}

uint8_t TVrecAspi::AdapterCount() {
    int count = 0;
    // The count is the highest adapter number plus one, not the number of distinct adapters.
    // Drives on adapters 0 and 2 give 3; the result is capped at 255.
    for (const DriveInfo &d : Recorder_->drives())
        count = std::max(count, d.config.address.adapter + 1);
    return static_cast<uint8_t>(std::min(count, 255));
}

uint32_t TVrecAspi::GetASPI32SupportInfo() {
    const uint8_t count = AdapterCount();
    // The completion code goes in bits 8-15 and the adapter count in the low byte; with no drives
    // the count byte is 0.
    return count ? static_cast<uint32_t>(qb::SS_COMP) << 8 | count
                 : static_cast<uint32_t>(qb::SS_NO_ADAPTERS) << 8;
}

uint32_t TVrecAspi::SendASPI32Command(void *Srb) {
    if (!Srb) return qb::SS_INVALID_SRB;
    switch (static_cast<uint8_t *>(Srb)[0]) {
    case qb::SC_HA_INQUIRY:
        return HostAdapterInquiry(*static_cast<qb::TSRB_HAInquiry *>(Srb));
    case qb::SC_GET_DEV_TYPE:
        return DeviceType(*static_cast<qb::TSRB_GDEVBlock *>(Srb));
    case qb::SC_EXEC_SCSI_CMD:
        return Execute(*static_cast<qb::TSRB_ExecSCSICmd *>(Srb));
    case qb::SC_ABORT_SRB: {
        // Every command has completed by the time it returns: nothing to abort.
        auto *a = static_cast<qb::TSRB_Abort *>(Srb);
        a->SRB_Status = qb::SS_ERR;
        return a->SRB_Status;
    }
    default:
        // An unknown command code gets SS_INVALID_CMD written into the SRB's second byte as well
        // as returned.
        static_cast<uint8_t *>(Srb)[1] = qb::SS_INVALID_CMD;
        return qb::SS_INVALID_CMD;
    }
}

uint32_t TVrecAspi::HostAdapterInquiry(qb::TSRB_HAInquiry &Srb) {
    const uint8_t count = AdapterCount();
    // Adapter 0 is answered even when there are no adapters, so a caller can query an empty system
    // and read HA_Count 0.
    if (Srb.SRB_HaId >= count && !(Srb.SRB_HaId == 0 && count == 0)) {
        Srb.SRB_Status = qb::SS_INVALID_HA;
        return Srb.SRB_Status;
    }
    Srb.HA_Count = count;
    Srb.HA_SCSI_ID = 7;
    // Both text fields are space-padded and the text is copied without a terminator.
    std::memset(Srb.HA_ManagerId, ' ', sizeof Srb.HA_ManagerId);
    std::memcpy(Srb.HA_ManagerId, "QuarnelBurn", 11);
    std::memset(Srb.HA_Identifier, ' ', sizeof Srb.HA_Identifier);
    std::memcpy(Srb.HA_Identifier, "Virtual rec.", 12);
    std::memset(Srb.HA_Unique, 0, sizeof Srb.HA_Unique);
    Srb.HA_Unique[2] = 0x08; // targets per adapter, low byte
    // Maximum transfer length in bytes, little-endian: what the kernel's
    // block layer lets through to a CD/DVD device in one request (512 KiB).
    constexpr uint32_t kMaxTransfer = 512 << 10;
    // 512 << 10 = 524288 = 0x00080000, stored as bytes 00 00 08 00 in HA_Unique[4..7].
    for (int i = 0; i < 4; ++i)
        Srb.HA_Unique[4 + i] = static_cast<uint8_t>(kMaxTransfer >> (8 * i));
    Srb.SRB_Status = qb::SS_COMP;
    return Srb.SRB_Status;
}

namespace {

class TStoreHold : public qb::TDriveHold {
public:
    explicit TStoreHold(std::unique_ptr<FileLock> Lock) : lock_(std::move(Lock)) {}

private:
    // Releasing the hold is left to the FileLock's destruction when this object goes.
    std::unique_ptr<FileLock> lock_;
};

} // namespace

std::unique_ptr<qb::TDriveHold> TVrecAspi::HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                                     std::string &Why) {
    try {
        auto lock = Recorder_->holdDrive(ScsiAddress{HaId, Target, Lun});
        if (lock) return std::make_unique<TStoreHold>(std::move(lock));
        // A null lock means the drive is held elsewhere, and that is reported as busy.
        Why = "the drive is in use by another burn";
        return nullptr;
    } catch (const std::exception &) {
        // An address the recorder does not know throws, and the base transport's HoldDrive then
        // decides the answer.
        return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
    }
}

uint32_t TVrecAspi::DeviceType(qb::TSRB_GDEVBlock &Srb) {
    // Ask the drive itself, as an adapter learns the type from INQUIRY.
    uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t reply[36] = {};
    CommandBlock block;
    block.cdb = cdb;
    block.cdbLength = 6;
    block.direction = Direction::In;
    block.data = reply;
    block.dataLength = sizeof reply;
    const CommandResult r =
        Recorder_->execute(ScsiAddress{Srb.SRB_HaId, Srb.SRB_Target, Srb.SRB_Lun}, block);
    // Any failure, including a CHECK CONDITION, reports the target as absent.
    if (r.transport != Transport::Delivered || r.status != ScsiStatus::Good) {
        Srb.SRB_Status = qb::SS_NO_DEVICE;
        return Srb.SRB_Status;
    }
    Srb.SRB_DeviceType = reply[0] & 0x1F;
    Srb.SRB_Status = qb::SS_COMP;
    return Srb.SRB_Status;
}

uint32_t TVrecAspi::Execute(qb::TSRB_ExecSCSICmd &Srb) {
    CommandBlock block;
    block.cdb = Srb.CDBByte;
    // The length is capped at the CDB array's size, so an oversized SRB_CDBLen cannot read past
    // it.
    block.cdbLength = std::min<size_t>(Srb.SRB_CDBLen, sizeof Srb.CDBByte);
    const uint8_t flags = Srb.SRB_Flags;
    // If both direction flags are set, data-in wins.
    block.direction = (flags & qb::SRB_DIR_IN)    ? Direction::In
                      : (flags & qb::SRB_DIR_OUT) ? Direction::Out
                                                  : Direction::None;
    block.data = Srb.SRB_BufPointer;
    block.dataLength = block.data ? uint32_t{Srb.SRB_BufLen} : 0;
    // The time-out is fixed at 10 s for every command.
    block.timeoutMs = 10000;
    const CommandResult r =
        Recorder_->execute(ScsiAddress{Srb.SRB_HaId, Srb.SRB_Target, Srb.SRB_Lun}, block);

    Srb.SRB_HaStat = qb::HASTAT_OK;
    Srb.SRB_TargStat = qb::STATUS_GOOD;
    if (r.transport == Transport::NoDevice) {
        // An unplugged drive: the selection times out.
        Srb.SRB_HaStat = qb::HASTAT_SEL_TO;
        Srb.SRB_Status = qb::SS_NO_DEVICE;
        return Srb.SRB_Status;
    }
    if (r.transport == Transport::TimedOut) {
        Srb.SRB_HaStat = qb::HASTAT_COMMAND_TIMEOUT;
        Srb.SRB_Status = qb::SS_ERR;
        return Srb.SRB_Status;
    }
    Srb.SRB_TargStat = static_cast<uint8_t>(r.status);
    if (r.status == ScsiStatus::Good) {
        if (block.direction == Direction::In)
            Srb.SRB_BufLen =
                static_cast<uint32_t>(block.dataLength - std::min(r.residual, block.dataLength));
        Srb.SRB_Status = qb::SS_COMP;
        return Srb.SRB_Status;
    }
    if (r.status == ScsiStatus::CheckCondition) {
        const auto sense = r.sense.bytes();
        // At most the smallest of the sense size, the caller's SRB_SenseLen and the SenseArea is
        // copied. BUSY sets the target status but copies no sense.
        const size_t n = std::min<size_t>({sense.size(), Srb.SRB_SenseLen, sizeof Srb.SenseArea});
        std::memcpy(Srb.SenseArea, sense.data(), n);
    }
    Srb.SRB_Status = qb::SS_ERR;
    return Srb.SRB_Status;
}

} // namespace qb::vrec
