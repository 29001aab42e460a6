// The request record's layout and the operation code names.
#include "CommandNames.h"
#include "ScsiRequest.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace qb;

namespace {

// Pins the size of each request record and the byte offset of each field. The sizes are odd and
// the 8-byte SRB_PostProc sits at offset 28, which only holds when the structs carry no alignment
// padding.
TEST(RequestRecord, LayoutOnThisPlatform) {
    // The pointer fields change size with the platform, so everything after them moves. With
    // 8-byte pointers SRB_BufPointer spans bytes 16..23 and SRB_PostProc spans 28..35.
    if constexpr (sizeof(void *) == 8) {
        EXPECT_EQ(sizeof(TSRB_ExecSCSICmd), 105u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Cmd), 0u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Status), 1u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_HaId), 2u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Flags), 3u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Hdr_Rsvd), 4u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Target), 8u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Lun), 9u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Rsvd1), 10u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_BufLen), 12u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_BufPointer), 16u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_SenseLen), 24u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_CDBLen), 25u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_HaStat), 26u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_TargStat), 27u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_PostProc), 28u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SRB_Rsvd2), 36u);
        // SRB_Rsvd2 covers bytes 36..55 (20 bytes), CDBByte covers 56..71 (16 bytes) and SenseArea
        // covers 72..104, which gives the size of 105.
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, CDBByte), 56u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SenseArea), 72u);
        EXPECT_EQ(offsetof(TSRB_Abort, SRB_ToAbort), 8u);
        EXPECT_EQ(sizeof(TSRB_Abort), 16u);
    } else {
        // With 4-byte pointers, each of the two pointer fields shrinks by 4. CDBByte moves from 56
        // to 48, SenseArea from 72 to 64, and the size from 105 to 97.
        EXPECT_EQ(sizeof(TSRB_ExecSCSICmd), 97u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, CDBByte), 48u);
        EXPECT_EQ(offsetof(TSRB_ExecSCSICmd, SenseArea), 64u);
    }
    // These records hold no pointers, so their layout is the same on every platform and is checked
    // outside the branch.
    EXPECT_EQ(sizeof(TSRB_HAInquiry), 60u);
    EXPECT_EQ(offsetof(TSRB_HAInquiry, HA_Count), 8u);
    EXPECT_EQ(offsetof(TSRB_HAInquiry, HA_SCSI_ID), 9u);
    EXPECT_EQ(offsetof(TSRB_HAInquiry, HA_ManagerId), 10u);
    EXPECT_EQ(offsetof(TSRB_HAInquiry, HA_Identifier), 26u);
    EXPECT_EQ(offsetof(TSRB_HAInquiry, HA_Unique), 42u);
    EXPECT_EQ(sizeof(TSRB_GetDiskInfo), 24u);
    EXPECT_EQ(offsetof(TSRB_GetDiskInfo, SRB_Int13HDriveInfo), 11u);
    EXPECT_EQ(offsetof(TSRB_GDEVBlock, SRB_DeviceType), 10u);
}

// One expected pair: an operation code and the exact text CommandName must give for it, padding
// included.
struct NameCase {
    uint8_t code;
    const char *name;
};

// Each known name, padded to 22 characters.
const NameCase kNames[] = {
    {0x00, "TEST UNIT READY       "}, {0x01, "REWIND UNIT           "},
    {0x03, "REQUEST SENSE         "}, {0x04, "FORMAT UNIT           "},
    {0x12, "INQUIRY               "}, {0x1B, "START STOP UNIT       "},
    {0x1E, "PREVENT/ALLOW REMOVAL "}, {0x23, "READ FORMAT CAPACITIES"},
    {0x25, "READ CAPACITY         "}, {0x28, "READ (10)             "},
    {0x2A, "WRITE (10)            "}, {0x2B, "SEEK (10)             "},
    {0x2E, "WRITE AND VERIFY (10) "}, {0x2F, "VERIFY (10)           "},
    {0x35, "SYNCHRONIZE CACHE     "}, {0x42, "READ SUB-CHANNEL      "},
    {0x43, "READ TOC/PMA/ATIP     "}, {0x45, "PLAY AUDIO (10)       "},
    {0x46, "GET CONFIGURATION     "}, {0x47, "PLAY AUDIO MSF        "},
    {0x4A, "GET EVENT/STATUS NOTIF"}, {0x4B, "PAUSE/RESUME          "},
    {0x4E, "STOP PLAY/SCAN        "}, {0x51, "READ DISC INFORMATION "},
    {0x52, "READ TRACK INFORMATION"}, {0x53, "RESERVE TRACK         "},
    {0x54, "SEND OPC INFORMATION  "}, {0x55, "MODE SELECT (10)      "},
    {0x58, "REPAIR TRACK          "}, {0x5A, "MODE SENSE (10)       "},
    {0x5B, "CLOSE TRACK/SESSION   "}, {0x5C, "READ BUFFER CAPACITY  "},
    {0x5D, "SEND CUE SHEET        "}, {0xA1, "BLANK                 "},
    {0xA2, "SEND EVENT            "}, {0xA3, "SEND KEY              "},
    {0xA4, "REPORT KEY            "}, {0xA5, "PLAY AUDIO (12)       "},
    {0xA6, "LOAD/UNLOAD CD/DVD    "}, {0xA7, "SET READ AHEAD        "},
    {0xA8, "READ (12)             "}, {0xAA, "WRITE (12)            "},
    {0xAC, "GET PERFORMANCE       "}, {0xAD, "READ DVD STRUCTURE    "},
    {0xB6, "SET STREAMING         "}, {0xB9, "READ CD MSF           "},
    {0xBA, "SCAN                  "}, {0xBB, "SET CD SPEED          "},
    {0xBD, "MECHANISM STATUS      "}, {0xBE, "READ CD               "},
    {0xBF, "SEND DVD STRUCTURE    "},
};

// CommandName gives the padded text for each listed code and two uppercase hex digits for every
// other code. For example, 0x3C is not listed and comes back as "3C".
TEST(CommandNames, KnownCodesByNameOthersInHex) {
    // Guards the table against entries added or dropped by accident. The count of 51 is also used
    // below to work out how many codes fall back to hex.
    ASSERT_EQ(std::size(kNames), 51u);
    int named = 0;
    for (const auto &n : kNames) {
        EXPECT_EQ(CommandName(n.code), n.name) << int(n.code);
        ++named;
    }
    EXPECT_EQ(named, 51);
    EXPECT_EQ(CommandName(0x3C), "3C");
    EXPECT_EQ(CommandName(0x02), "02");
    EXPECT_EQ(CommandName(0xFF), "FF");
    EXPECT_EQ(CommandName(0xAB), "AB");
    int hexNamed = 0;
    // Counts the two-character entries over all 256 codes. Each named entry is 22 characters long,
    // so only the unnamed ones count: 256 - 51 = 205.
    for (int i = 0; i < 256; ++i)
        if (CommandNames()[static_cast<size_t>(i)].size() == 2) ++hexNamed;
    EXPECT_EQ(hexNamed, 256 - 51);
}

} // namespace
