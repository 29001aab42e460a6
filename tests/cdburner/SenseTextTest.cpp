// Status bytes and sense data into texts.
#include "SenseText.h"
#include "ScsiDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>

using namespace qb;

namespace {

// One row of the GetAspiError table: status, ha and targ are passed in that order, text is the
// expected result and busy is the value TargetBusy must hold afterwards.
struct StatusCase {
    uint8_t status, ha, targ;
    const char *text;
    bool busy;
};

// Rows with status 0x04 and ha 0 pick the text by targ, and rows with a nonzero ha pick it by ha.
// The UNKNOWN rows cover values between or beyond the named ones, such as ha 20, targ 0x04, and
// status 0x05, 0xE2 and 0xE8. Only the row with targ 0x08 and ha 0 expects TargetBusy to be true.
const StatusCase kStatusCases[] = {
    {0x00, 0, 0, "", false},
    {0x01, 0, 0, "", false},
    {0x02, 0, 0, "OPERATION ABORTED BY USER", false},
    {0x03, 0, 0, "OPERATION ABORTED BY USER", false},
    {0x04, 0, 0x00, "CHECK CONDITION", false},
    {0x04, 0, 0x02, "CHECK CONDITION", false},
    {0x04, 0, 0x08, "TARGET BUSY", true},
    {0x04, 0, 0x18, "TARGET RESERVATION CONFLICT", false},
    {0x04, 0, 0x28, "TARGET QUEUE FULL", false},
    {0x04, 0, 0x04, "UNKNOWN", false},
    {0x04, 9, 0, "COMMAND TIMEOUT", false},
    {0x04, 11, 0, "SRB TIMEOUT", false},
    {0x04, 13, 0, "MESSAGE REJECT", false},
    {0x04, 14, 0, "BUS RESET", false},
    {0x04, 15, 0, "PARITY ERROR", false},
    {0x04, 16, 0, "REQUEST SENSE FAILED", false},
    {0x04, 17, 0, "SELECTION TIMEOUT", false},
    {0x04, 18, 0, "DATA OVERRUN", false},
    {0x04, 19, 0, "UNEXPECTED BUS FREE", false},
    {0x04, 20, 0, "UNKNOWN", false},
    {0x04, 10, 8, "UNKNOWN", false}, // host status wins over a busy target
    {0x80, 0, 0, "INVALID REQUEST", false},
    {0x81, 0, 0, "INVALID HOST ADAPTER", false},
    {0x82, 0, 0, "NO DEVICE", false},
    {0xE0, 0, 0, "INVALID SRB", false},
    {0xE1, 0, 0, "BUFFER ALIGNMENT", false},
    {0xE5, 0, 0, "ASPI IS BUSY", false},
    {0xE6, 0, 0, "BUFFER TOO BIG", false},
    {0xE2, 0, 0, "UNKNOWN", false},
    {0xE8, 0, 0, "UNKNOWN", false},
    {0x05, 0, 0, "UNKNOWN", false},
};

TEST(SenseText, GetAspiErrorByStatusBytes) {
    // A new device for each row, so neither TargetBusy nor any other state left by an earlier call
    // can decide a later row.
    for (const auto &c : kStatusCases) {
        TSCSIDevice dev;
        dev.TargetBusy = !c.busy; // must be overwritten either way
        // The three bytes are streamed as int so a failing row prints numbers; a bare uint8_t
        // would print as a character.
        EXPECT_EQ(dev.GetAspiError(c.status, c.ha, c.targ), c.text)
            << int(c.status) << "/" << int(c.ha) << "/" << int(c.targ);
        // TargetBusy starts as the opposite of the expected value, so this passes only if
        // GetAspiError assigns the flag on every path, including rows that return an empty text.
        EXPECT_EQ(dev.TargetBusy, c.busy) << int(c.status) << "/" << int(c.targ);
    }
}

// Starts from an all-zero request so every byte the caller does not set reads as 0. The two status
// fields mark a failed command with check condition, and the five arguments land at sense bytes 0,
// 2, 7, 12 and 13.
TSRB_ExecSCSICmd FailedRequest(uint8_t r0, uint8_t b2, uint8_t addLen, uint8_t asc, uint8_t ascq) {
    TSRB_ExecSCSICmd r;
    std::memset(&r, 0, sizeof r);
    r.SRB_Status = SS_ERR;
    r.SRB_TargStat = STATUS_CHKCOND;
    r.SenseArea[0] = r0;
    r.SenseArea[2] = b2;
    r.SenseArea[7] = addLen;
    r.SenseArea[12] = asc;
    r.SenseArea[13] = ascq;
    return r;
}

// One DecodeSense row: r0, b2, addLen, asc and ascq feed FailedRequest, klass is the expected
// return value and lastError is the expected LastError afterwards.
struct SenseCase {
    uint8_t r0, b2, addLen, asc, ascq;
    const char *klass;
    const char *lastError;
};

// Response codes 0x70, 0x71, 0xF0 and 0xF1 yield the key's class, while 0x72, 0x73 and 0x7F yield
// UNKNOWN yet still append the pair, and 0x00 yields empty texts. In b2 the low four bits choose
// the class. When those bits are 0, bit 0x80 gives FILEMARK ahead of 0x40 END OF MEDIA ahead of
// 0x20 ILLEGAL LENGTH, as the 0xC0 and 0x60 rows show. The 0x35 row shows that a nonzero key is
// used despite its upper bits.
const SenseCase kSenseCases[] = {
    // response codes
    {0x70, 0x02, 10, 0x3A, 0x01, "NOT READY", "NOT READY (MEDIUM NOT PRESENT - TRAY CLOSED)"},
    {0x71, 0x02, 10, 0x3A, 0x00, "NOT READY", "NOT READY (MEDIUM NOT PRESENT)"},
    {0xF0, 0x03, 10, 0x11, 0x00, "MEDIUM ERROR", "MEDIUM ERROR (UNRECOVERED READ ERROR)"},
    {0xF1, 0x04, 10, 0x44, 0x00, "HARDWARE ERROR", "HARDWARE ERROR (INTERNAL TARGET FAILURE)"},
    {0x72, 0x05, 10, 0x24, 0x00, "UNKNOWN", "UNKNOWN (INVALID FIELD IN CDB)"},
    {0x73, 0x05, 10, 0x24, 0x00, "UNKNOWN", "UNKNOWN (INVALID FIELD IN CDB)"},
    {0x7F, 0x05, 10, 0x24, 0x00, "UNKNOWN", "UNKNOWN (INVALID FIELD IN CDB)"},
    {0x00, 0x05, 0, 0x00, 0x00, "", ""},
    // every sense key
    {0x70, 0x00, 10, 0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION",
     "NO ADDITIONAL SENSE INFORMATION (NO ADDITIONAL SENSE INFORMATION)"},
    {0x70, 0x40, 10, 0x00, 0x00, "END OF MEDIA", "END OF MEDIA (NO ADDITIONAL SENSE INFORMATION)"},
    {0x70, 0xC0, 10, 0x00, 0x00, "FILEMARK", "FILEMARK (NO ADDITIONAL SENSE INFORMATION)"},
    {0x70, 0x80, 0, 0x00, 0x00, "FILEMARK", "FILEMARK"},
    {0x70, 0x20, 0, 0x00, 0x00, "ILLEGAL LENGTH", "ILLEGAL LENGTH"},
    {0x70, 0x60, 0, 0x00, 0x00, "END OF MEDIA", "END OF MEDIA"},
    {0x70, 0x01, 10, 0x17, 0x01, "RECOVERED ERROR",
     "RECOVERED ERROR (RECOVERED DATA WITH RETRIES)"},
    {0x70, 0x06, 10, 0x28, 0x00, "UNIT ATTENTION",
     "UNIT ATTENTION (NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED)"},
    {0x70, 0x07, 10, 0x27, 0x00, "DATA PROTECT", "DATA PROTECT (WRITE PROTECTED)"},
    {0x70, 0x08, 0, 0, 0, "ERASE CHECK", "ERASE CHECK"},
    {0x70, 0x09, 0, 0, 0, "CHECK CONDITION", "CHECK CONDITION"},
    {0x70, 0x0A, 0, 0, 0, "COPYABORTED", "COPYABORTED"},
    {0x70, 0x0B, 10, 0x00, 0x06, "ABORTED COMMAND", "ABORTED COMMAND (I/O PROCESS TERMINATED)"},
    {0x70, 0x0C, 0, 0, 0, "CHECK CONDITION", "CHECK CONDITION"},
    {0x70, 0x0D, 0, 0, 0, "VOLUME OVERFLOW", "VOLUME OVERFLOW"},
    {0x70, 0x0E, 10, 0x1D, 0x00, "MISCOMPARE", "MISCOMPARE (MISCOMPARE DURING VERIFY OPERATION)"},
    {0x70, 0x0F, 0, 0, 0, "RESERVED", "RESERVED"},
    {0x70, 0x05, 10, 0x21, 0x02, "ILLEGAL REQUEST", "ILLEGAL REQUEST (INVALID ADDRESS FOR WRITE)"},
    {0x70, 0x35, 10, 0x30, 0x10, "ILLEGAL REQUEST", "ILLEGAL REQUEST (MEDIUM NOT FORMATTED)"},
    // pairs
    {0x70, 0x04, 10, 0x5D, 0xFF, "HARDWARE ERROR",
     "HARDWARE ERROR (FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE))"},
    {0x70, 0x03, 10, 0x73, 0x06, "MEDIUM ERROR", "MEDIUM ERROR (RMA/PMA IS ALMOST FULL)"},
    {0x70, 0x05, 10, 0x61, 0x00, "ILLEGAL REQUEST", "ILLEGAL REQUEST (97,0)"},
    {0x70, 0x05, 10, 0x3A, 0x05, "ILLEGAL REQUEST", "ILLEGAL REQUEST (58,5)"},
    {0x70, 0x05, 10, 0xFF, 0xFF, "ILLEGAL REQUEST", "ILLEGAL REQUEST (255,255)"},
    // additional length 0: nothing appended, missing pair or not
    {0x70, 0x05, 0, 0x61, 0x00, "ILLEGAL REQUEST", "ILLEGAL REQUEST"},
    {0x70, 0x02, 0, 0x3A, 0x00, "NOT READY", "NOT READY"},
};

TEST(SenseText, DecodeSenseFormatsKeysAndPairs) {
    for (const auto &c : kSenseCases) {
        TSCSIDevice dev;
        const auto r = FailedRequest(c.r0, c.b2, c.addLen, c.asc, c.ascq);
        // The return value is the class alone. LastError adds the pair's meaning in parentheses
        // when addLen is nonzero: for example, 0x70/0x05/10/0x61/0x00 gives ILLEGAL REQUEST (97,0)
        // because pair 0x61,0x00 has no table entry.
        EXPECT_EQ(dev.DecodeSense(r), c.klass) << c.lastError;
        EXPECT_EQ(dev.LastError, c.lastError);
    }
}

// A GOOD target status does not stop decoding: with sense bytes present, key 0x02 still gives NOT
// READY and pair 0x04,0x07 gets its text.
TEST(SenseText, GoodStatusWithSenseIsDecodedAsCheckCondition) {
    TSCSIDevice dev;
    auto r = FailedRequest(0x70, 0x02, 10, 0x04, 0x07);
    r.SRB_TargStat = STATUS_GOOD;
    EXPECT_EQ(dev.DecodeSense(r), "NOT READY");
    EXPECT_EQ(dev.LastError, "NOT READY (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS)");
}

// SS_NO_DEVICE is answered from the request status alone, with zeroed sense bytes. The second
// request shows a busy target status replacing the key's class while setting TargetBusy and still
// appending the pair text.
TEST(SenseText, TransportStatusIgnoresSenseKey) {
    TSCSIDevice dev;
    auto r = FailedRequest(0, 0, 0, 0, 0);
    r.SRB_Status = SS_NO_DEVICE;
    r.SRB_TargStat = 0;
    EXPECT_EQ(dev.DecodeSense(r), "NO DEVICE");
    EXPECT_EQ(dev.LastError, "NO DEVICE");
    // With sense bytes present the meaning is still added.
    auto busy = FailedRequest(0x70, 0x02, 10, 0x04, 0x04);
    busy.SRB_TargStat = STATUS_BUSY;
    EXPECT_EQ(dev.DecodeSense(busy), "TARGET BUSY");
    EXPECT_TRUE(dev.TargetBusy);
    EXPECT_EQ(dev.LastError, "TARGET BUSY (LOGICAL UNIT NOT READY, FORMAT IN PROGRESS)");
}

// Bytes 14 to 32 get 0xA0 + i so each holds a distinct value; index 32 holding 0xC0 shows that all
// 33 bytes are copied, well past the 18 bytes that an additional length of 10 describes.
TEST(SenseText, SenseDataKeepsThirtyThreeBytes) {
    TSCSIDevice dev;
    auto r = FailedRequest(0x70, 0x05, 10, 0x24, 0x00);
    for (int i = 14; i < 33; ++i)
        r.SenseArea[i] = static_cast<uint8_t>(0xA0 + i);
    dev.DecodeSense(r);
    EXPECT_EQ(dev.SenseData[0], 0x70);
    EXPECT_EQ(dev.SenseData[12], 0x24);
    EXPECT_EQ(dev.SenseData[31], 0xA0 + 31);
    EXPECT_EQ(dev.SenseData[32], 0xA0 + 32); // the record's last byte
}

// The table must hold 256 pairs in strictly ascending asc<<8 | ascq order, which by itself rules
// out duplicates; the set count checks this again.
TEST(SenseText, TableHasEveryPairOnceInOrder) {
    ASSERT_EQ(AdditionalSenseCount(), 256u);
    const TAdditionalSense *t = AdditionalSenseTable();
    std::set<unsigned> seen;
    for (size_t i = 0; i < AdditionalSenseCount(); ++i) {
        // For 0x5D,0xFF the key is 0x5DFF, so entries are ordered by asc first and by ascq within
        // each asc.
        const unsigned key = t[i].Asc << 8 | t[i].Ascq;
        if (i) {
            EXPECT_LT(static_cast<unsigned>(t[i - 1].Asc << 8 | t[i - 1].Ascq), key);
        }
        seen.insert(key);
        char name[16];
        // Each Name is derived from its own pair: for example, 0x3A,0x00 gives ERR_AS_3A_00,
        // twelve characters that fit the 16-byte buffer with its terminator.
        std::snprintf(name, sizeof name, "ERR_AS_%02X_%02X", t[i].Asc, t[i].Ascq);
        EXPECT_STREQ(t[i].Name, name);
        // For every pair in the table, FindAdditionalSense must return the address of that very
        // entry.
        EXPECT_EQ(FindAdditionalSense(t[i].Asc, t[i].Ascq), &t[i]);
        EXPECT_NE(std::string(t[i].Text), "");
    }
    EXPECT_EQ(seen.size(), 256u);
}

struct PairCase {
    uint8_t asc, ascq;
    const char *text;
};

// Pairs with asc from 0x00 to 0x73, including ones whose ascq is 0x11, 0x16 and 0xFF;
// AdditionalSenseText must give each one its table text.
const PairCase kPairs[] = {
    {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
    {0x00, 0x17, "CLEANING REQUESTED"},
    {0x04, 0x02, "LOGICAL UNIT NOT READY, INITIALIZING CMD. REQUIRED"},
    {0x08, 0x03, "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)"},
    {0x0C, 0x09, "WRITE ERROR - LOSS OF STREAMING"},
    {0x11, 0x11, "READ ERROR - LOSS OF STREAMING"},
    {0x18, 0x01, "RECOVERED DATA WITH ERROR CORR. & RETRIES APPLIED"},
    {0x26, 0x0D, "COPY SEGMENT GRANULARITY VIOLATION"},
    {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
    {0x2C, 0x06, "PERSISTENT PREVENT CONFLICT"},
    {0x30, 0x09, "CURRENT SESSION NOT FIXATED FOR APPEND"},
    {0x3A, 0x04, "MEDIUM NOT PRESENT - MEDIUM AUXILIARY MEMORY ACCESSIBLE"},
    {0x3B, 0x16, "MECHANICAL POSITIONING OR CHANGER ERROR"},
    {0x3F, 0x11, "MEDIUM AUXILIARY MEMORY ACCESSIBLE"},
    {0x51, 0x01, "ERASE FAILURE - INCOMPLETE ERASE OPERATION DETECTED"},
    {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
    {0x6F, 0x05, "DRIVE REGION MUST BE PERMANENT/REGION RESET COUNT ERROR"},
    {0x72, 0x05, "NO MORE TRACK RESERVATIONS ALLOWED"},
    {0x73, 0x06, "RMA/PMA IS ALMOST FULL"},
};

TEST(SenseText, TablePairs) {
    for (const auto &p : kPairs)
        EXPECT_EQ(AdditionalSenseText(p.asc, p.ascq), p.text);
}

// Absent pairs fall back to decimal asc,ascq with no padding: 0x73,0x07 gives 115,7 even though
// its neighbour 0x73,0x06 is in the table.
TEST(SenseText, MissingPairsGiveDecimalCodes) {
    EXPECT_EQ(FindAdditionalSense(0x61, 0x00), nullptr);
    EXPECT_EQ(AdditionalSenseText(0x61, 0x00), "97,0");
    EXPECT_EQ(AdditionalSenseText(0x00, 0x01), "0,1");
    EXPECT_EQ(AdditionalSenseText(0x04, 0x05), "4,5");
    EXPECT_EQ(AdditionalSenseText(0x73, 0x07), "115,7");
    EXPECT_EQ(AdditionalSenseText(0x5D, 0x04), "93,4");
}

// CatalogueText looks texts up by name: ERR_AS_ names for present pairs, other ERR_ and MSG_
// names, an empty text for ERR_NONE, and nullptr for unknown names, including ERR_AS_61_00, whose
// pair is absent. The ERR_FILEINUSE text comes back with %s still in it.
TEST(SenseText, CatalogueByName) {
    EXPECT_STREQ(CatalogueText("ERR_AS_3A_00"), "MEDIUM NOT PRESENT");
    EXPECT_STREQ(CatalogueText("ERR_INVALIDDEVICE"), "INVALID DEVICE ID / NOT A CD OR DVD DRIVE");
    EXPECT_STREQ(CatalogueText("ERR_FILEINUSE"),
                 "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE");
    EXPECT_STREQ(CatalogueText("ERR_NONE"), "");
    EXPECT_STREQ(CatalogueText("MSG_WAIT15MIN"),
                 "WRITING LEAD-OUT (THIS CAN TAKE APPROXIMATELY 15-20 MINUTES)");
    EXPECT_EQ(CatalogueText("ERR_AS_61_00"), nullptr);
    EXPECT_EQ(CatalogueText("NO_SUCH"), nullptr);
}

} // namespace
