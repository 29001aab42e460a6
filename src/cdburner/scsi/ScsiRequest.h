// The request records every transport understands, in the ASPI layout.
//
// Transport contract
// ------------------
// A transport offers two entry points with C linkage (an ASPI-style library
// exports them under these names; the built-in SG_IO pass-through layer and
// test transports implement the same calls through IScsiTransport):
//
//   uint32_t SendASPI32Command(void *Srb);   // returns the request's status
//   uint32_t GetASPI32SupportInfo(void);     // low byte adapter count,
//                                            // second byte status (1 or 0xE8)
//
// Srb points to one of the records below; its first byte (SRB_Cmd) says which.
// Records are packed (no padding); pointer and handle fields are as wide as a
// pointer on the platform.  On x86-64 TSRB_ExecSCSICmd is 105 bytes:
//
//   0 SRB_Cmd  1 SRB_Status  2 SRB_HaId  3 SRB_Flags  4 SRB_Hdr_Rsvd (4)
//   8 SRB_Target  9 SRB_Lun  10 SRB_Rsvd1 (2)  12 SRB_BufLen (4)
//   16 SRB_BufPointer (8)  24 SRB_SenseLen  25 SRB_CDBLen  26 SRB_HaStat
//   27 SRB_TargStat  28 SRB_PostProc (8)  36 SRB_Rsvd2 (20)  56 CDBByte (16)
//   72 SenseArea (33)
//
// (On a 32-bit platform the same declaration gives the classic 97 bytes.)
// Being packed, multi-byte fields may sit at unaligned addresses: copy them
// (uint32_t{r.SRB_BufLen}) rather than bind references to them.
//
// For SC_EXEC_SCSI_CMD the transport:
//  - sends CDBByte[0..SRB_CDBLen) to (SRB_HaId, SRB_Target, SRB_Lun) with the
//    direction of SRB_Flags (SRB_DIR_IN / SRB_DIR_OUT / neither) and
//    SRB_BufLen bytes at SRB_BufPointer;
//  - sets SRB_Status to SS_COMP on success, or to a failure status with
//    SRB_HaStat (HASTAT_*), SRB_TargStat (the SCSI status byte) and up to
//    SRB_SenseLen bytes of sense data in SenseArea (the rest left as it was);
//  - on a successful data-in transfer, sets SRB_BufLen to the number of bytes
//    actually received (the requested length minus the residual); a
//    transport that cannot tell leaves it unchanged;
//  - when the request cannot reach the drive at all, answers at once with a
//    failure status (SS_NO_DEVICE, SS_BUFFER_TO_BIG, ...); it never leaves a
//    request pending because of a system error;
//  - may complete later (SRB_Status stays SS_PENDING on return) when
//    SRB_EVENT_NOTIFY is set: it then sets the final status first and writes
//    an 8-byte 1 to the eventfd held in SRB_PostProc last, and touches
//    neither afterwards (the caller closes the eventfd once signalled, or
//    gives up at its time-out and sends SC_ABORT_SRB).  A transport that
//    completes before returning needn't touch the eventfd.
// SC_ABORT_SRB asks to abort a pending request (SRB_ToAbort); transports that
// cannot abort answer SS_ERR.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qb {

// Command codes (SRB_Cmd)
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_ABORT_SRB = 0x03;
constexpr uint8_t SC_RESET_DEV = 0x04;
constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// Status values (SRB_Status)
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ABORT_FAIL = 0x03;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_OLD_MANAGER = 0xE1; // buffer alignment
constexpr uint8_t SS_NOT_SENT = 0xE2;    // ExecScsiCommand: nothing was sent
constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr uint8_t SS_BUFFER_TO_BIG = 0xE6;
constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// Request flags (SRB_Flags)
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// Host adapter status (SRB_HaStat)
constexpr uint8_t HASTAT_OK = 0x00;
constexpr uint8_t HASTAT_TIMEOUT = 0x09;
constexpr uint8_t HASTAT_COMMAND_TIMEOUT = 0x0B;
constexpr uint8_t HASTAT_MESSAGE_REJECT = 0x0D;
constexpr uint8_t HASTAT_BUS_RESET = 0x0E;
constexpr uint8_t HASTAT_PARITY_ERROR = 0x0F;
constexpr uint8_t HASTAT_REQUEST_SENSE_FAILED = 0x10;
constexpr uint8_t HASTAT_SEL_TO = 0x11;
constexpr uint8_t HASTAT_DO_DU = 0x12;
constexpr uint8_t HASTAT_BUS_FREE = 0x13;
constexpr uint8_t HASTAT_PHASE_ERR = 0x14;

// SCSI status byte (SRB_TargStat)
constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHKCOND = 0x02;
constexpr uint8_t STATUS_BUSY = 0x08;
constexpr uint8_t STATUS_RESCONF = 0x18;
constexpr uint8_t STATUS_QUEUE_FULL = 0x28;

constexpr size_t SENSE_AREA_LEN = 33; // 32 sense bytes and one more
constexpr uint8_t SENSE_LEN = 32;     // what every request asks for

#pragma pack(push, 1)

struct TSRB_ExecSCSICmd {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint16_t SRB_Rsvd1;
    uint32_t SRB_BufLen;
    uint8_t *SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    uintptr_t SRB_PostProc; // completion eventfd, 0 when none
    uint8_t SRB_Rsvd2[20];
    uint8_t CDBByte[16];
    uint8_t SenseArea[SENSE_AREA_LEN];
};

// Host adapter inquiry (SC_HA_INQUIRY), 60 bytes.
struct TSRB_HAInquiry {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t HA_Count;
    uint8_t HA_SCSI_ID;
    uint8_t HA_ManagerId[16];
    uint8_t HA_Identifier[16];
    uint8_t HA_Unique[16];
    uint16_t HA_Rsvd1;
};

// Device type (SC_GET_DEV_TYPE).
struct TSRB_GDEVBlock {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DeviceType;
    uint8_t SRB_Rsvd1;
};

// Abort a pending request (SC_ABORT_SRB).
struct TSRB_Abort {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    void *SRB_ToAbort;
};

// Disk information (SC_GET_DISK_INFO), 24 bytes.
struct TSRB_GetDiskInfo {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DriveFlags;
    uint8_t SRB_Int13HDriveInfo;
    uint8_t SRB_Heads;
    uint8_t SRB_Sectors;
    uint8_t SRB_Rsvd1[10];
};

#pragma pack(pop)

static_assert(offsetof(TSRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_SenseLen) == 16 + sizeof(void *));
static_assert(offsetof(TSRB_ExecSCSICmd, SRB_PostProc) == 20 + sizeof(void *));
static_assert(offsetof(TSRB_ExecSCSICmd, CDBByte) == 48 + 2 * (sizeof(void *) - 4));
static_assert(sizeof(TSRB_ExecSCSICmd) == 97 + 2 * (sizeof(void *) - 4));
static_assert(sizeof(TSRB_HAInquiry) == 60);
static_assert(sizeof(TSRB_GetDiskInfo) == 24);

// The entry points of an ASPI-style library.
extern "C" {
using SendASPI32CommandFn = uint32_t (*)(void *Srb);
using GetASPI32SupportInfoFn = uint32_t (*)(void);
// Optional: holds the drive for the caller against every other holder (other
// processes included) until ReleaseASPI32Drive(handle).  Returns a handle
// above 0, 0 when another holder has the drive, below 0 when the library
// cannot hold it.
using HoldASPI32DriveFn = int32_t (*)(uint8_t HaId, uint8_t Target, uint8_t Lun);
using ReleaseASPI32DriveFn = void (*)(int32_t Handle);
}

} // namespace qb
