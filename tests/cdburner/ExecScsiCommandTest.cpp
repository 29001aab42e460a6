// The request path: addressing, flags, the time-out floor, completion,
// failure lines and the codes that fail quietly.
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>

using namespace qb;
using namespace qb::test;

namespace {

// Builds a zeroed request with the given opcode and flags, a 10-byte CDB and 32 bytes of sense
// room; the buffer is optional.
TSRB_ExecSCSICmd Raw(uint8_t Op, uint8_t Flags, uint8_t *Buf = nullptr, uint32_t Len = 0) {
    TSRB_ExecSCSICmd r;
    std::memset(&r, 0, sizeof r);
    r.CDBByte[0] = Op;
    r.SRB_CDBLen = 10;
    r.SRB_Flags = Flags;
    r.SRB_BufPointer = Buf;
    r.SRB_BufLen = Len;
    r.SRB_SenseLen = 32;
    return r;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Strips the "nn:ss:zzz " clock, checking its shape.
std::string WithoutClock(const std::string &Line) {
    // The clock is the ten characters "mm:ss:mmm " at the start of the line. A line that is too
    // short is returned whole.
    static const std::regex clock(R"(^[0-5][0-9]:[0-5][0-9]:[0-9]{3} )");
    EXPECT_TRUE(std::regex_search(Line, clock)) << Line;
    return Line.size() > 10 ? Line.substr(10) : Line;
}

// With no TScriptedLayer alive the call returns 226 and also clears the old LastError and sense
// bytes. With a layer present but kNoDevice addressed, neither ExecScsiCommand nor TestUnitReady
// reaches the log.
TEST(ExecScsiCommand, NothingSentWithoutTransportOrDrive) {
    TTestDevice d;
    auto r = Raw(0x00, 0x40);
    d.Dev.LastError = "old";
    d.Dev.SenseData[3] = 9;
    EXPECT_EQ(d.Dev.ExecScsiCommand(r, 1000), 226);
    EXPECT_EQ(d.Dev.LastError, "");
    EXPECT_EQ(d.Dev.SenseData[3], 0);

    TScriptedLayer t;
    d.Dev.HaId = d.Dev.Target = d.Dev.Lun = kNoDevice;
    EXPECT_EQ(d.Dev.ExecScsiCommand(r, 1000), 226);
    EXPECT_TRUE(t->Log.empty());
    EXPECT_FALSE(d.Dev.TestUnitReady(1000));
    EXPECT_TRUE(t->Log.empty());
}

TEST(ExecScsiCommand, AddressesTheSelectedDriveAndPutsTheLunIntoByteOne) {
    TTestDevice d;
    TScriptedLayer t;
    d.Dev.HaId = 2;
    d.Dev.Target = 6;
    d.Dev.Lun = 5;
    // Flags 0x48 include 0x40, so this request asks for a completion event.
    auto r = Raw(0x28, 0x48);
    r.CDBByte[1] = 0xFF;
    EXPECT_EQ(d.Dev.ExecScsiCommand(r, 1000), 1);
    ASSERT_EQ(t->Log.size(), 1u);
    const auto &s = t->Log[0].Srb;
    EXPECT_EQ(s.SRB_Cmd, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(s.SRB_HaId, 2);
    EXPECT_EQ(s.SRB_Target, 6);
    EXPECT_EQ(s.SRB_Lun, 5);
    // Lun 5 shifted into bits 5-7 is 0xA0; 0xFF keeps its low bits as 0x1F; together they give
    // 0xBF.
    EXPECT_EQ(s.CDBByte[1], 0xBF);  // low five bits kept, lun 5 in bits 5-7
    EXPECT_NE(+s.SRB_PostProc, 0u); // flag 0x40 asks for a completion event
    EXPECT_EQ(+r.SRB_PostProc, 0u); // closed and forgotten afterwards

    d.Dev.Lun = 0;
    auto r2 = Raw(0x28, 0x08);
    r2.CDBByte[1] = 0xE3;
    d.Dev.ExecScsiCommand(r2, 1000);
    // With lun 0, the top three bits of 0xE3 are cleared, leaving 0x03. Flags 0x08 lack 0x40, so
    // no event is attached.
    EXPECT_EQ(t->Log[1].Srb.CDBByte[1], 0x03);
    EXPECT_EQ(+t->Log[1].Srb.SRB_PostProc, 0u);
}

TEST(ExecScsiCommand, TimeoutFloorIsTenSeconds) {
    TTestDevice d;
    TScriptedLayer t;
    // Asked times below 10000 ms, including 0, are raised to 10000; larger ones such as 600000
    // pass through unchanged.
    for (auto [asked, used] : {std::pair<uint32_t, uint32_t>{0, 10000},
                               {5000, 10000},
                               {9999, 10000},
                               {10000, 10000},
                               {600000, 600000}}) {
        auto r = Raw(0x00, 0x40);
        d.Dev.ExecScsiCommand(r, asked);
        EXPECT_EQ(d.Dev.LastTimeout, used) << asked;
    }
}

// A reply that never completes, with an asked time of 0, is waited on for the 10 s floor. It is
// then marked SS_ERR with HASTAT_TIMEOUT, and one abort is sent.
TEST(ExecScsiCommand, PendingRequestTimesOutAfterTheFloorAndIsAborted) {
    TTestDevice d;
    TScriptedLayer t;
    TScriptedReply never;
    never.Pending = true;
    t->Queue.push_back(never);
    auto r = Raw(0x2A, 0x50);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Dev.ExecScsiCommand(r, 0), 1);
    const double waited = Seconds(start);
    EXPECT_GE(waited, 9.9);
    EXPECT_LT(waited, 15.0);
    EXPECT_EQ(r.SRB_Status, SS_ERR);
    EXPECT_EQ(r.SRB_HaStat, HASTAT_TIMEOUT);
    EXPECT_EQ(t->Aborts, 1);
    EXPECT_EQ(d.Dev.LastError, ""); // not decoded
    EXPECT_TRUE(d.Lines.empty());   // and no failure line
}

TEST(ExecScsiCommand, PendingWithoutEventEndsAtOnce) {
    TTestDevice d;
    TScriptedLayer t;
    TScriptedReply never;
    never.Pending = true;
    t->Queue.push_back(never);
    // Flags 0x10 carry no 0x40, so there is no event to wait on. The call returns within a second
    // despite the 600000 ms allowance, marked as timed out and aborted once.
    auto r = Raw(0x2A, 0x10);
    const auto start = std::chrono::steady_clock::now();
    d.Dev.ExecScsiCommand(r, 600000);
    EXPECT_LT(Seconds(start), 1.0);
    EXPECT_EQ(r.SRB_Status, SS_ERR);
    EXPECT_EQ(r.SRB_HaStat, HASTAT_TIMEOUT);
    EXPECT_EQ(t->Aborts, 1);
}

// The wait ends when the delayed completion signals the event, about 200 ms in, not at the
// time-out, and no abort is sent. A completion that arrives late with a failure still has its
// sense decoded into LastError.
TEST(ExecScsiCommand, LaterCompletionIsAwaitedThroughTheEvent) {
    TTestDevice d;
    TScriptedLayer t;
    TScriptedReply later;
    later.Pending = true;
    later.CompleteAfterMs = 200;
    later.Status = SS_COMP;
    t->Queue.push_back(later);
    auto r = Raw(0x35, 0x40);
    const auto start = std::chrono::steady_clock::now();
    d.Dev.ExecScsiCommand(r, 20000);
    const double waited = Seconds(start);
    EXPECT_GE(waited, 0.19);
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(r.SRB_Status, SS_COMP);
    EXPECT_EQ(t->Aborts, 0);

    TScriptedReply failsLater = Check(2, 0x04, 0x07);
    failsLater.Pending = true;
    failsLater.CompleteAfterMs = 50;
    t->Queue.push_back(failsLater);
    auto r2 = Raw(0x2A, 0x50);
    d.Dev.ExecScsiCommand(r2, 20000);
    EXPECT_EQ(r2.SRB_Status, SS_ERR);
    EXPECT_EQ(d.Dev.LastError, "NOT READY (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS)");
}

TEST(ExecScsiCommand, FailureLineExactText) {
    TTestDevice d;
    TScriptedLayer t;
    d.Dev.HaId = 1;
    d.Dev.Target = 10;
    d.Dev.Lun = 0;
    t->Queue.push_back(Check(3, 0x0C, 0x00));
    uint8_t data[3] = {0xDE, 0xAD, 0x01};
    // The expected line has the direction mark, the padded command name and the opcode. Then come
    // {flags|CDB length} in hex, here 50 and 0A, and the address HaId:Target:Lun in hex, with
    // target 10 shown as A. After that the bracketed buffer length, CDB bytes 1 to 15, the data
    // bytes after "|", and the sense summary after "=".
    EXPECT_FALSE(d.Dev.Write10(0x12345678, 3, data, 3, 0x50));
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_EQ(d.Lines[0].second, 0);
    EXPECT_EQ(WithoutClock(d.Lines[0].first),
              "<<< WRITE (10)             (2A) {50|0A} - 1:A:0 <04> [0003] 00 12 34 56 78 00 00 "
              "03 00 00 00 00 00 00 00  | DE AD 01 = 00 02 70 03 ASC:0C,ASQ:00 MEDIUM ERROR "
              "(WRITE ERROR)");
}

TEST(ExecScsiCommand, FailureLineForUnnamedCodeAndNoData) {
    TTestDevice d;
    TScriptedLayer t;
    d.Dev.Target = 3;
    d.Dev.Lun = 2;
    TScriptedReply busy;
    busy.Status = SS_ERR;
    busy.TargStat = STATUS_BUSY;
    t->Queue.push_back(busy);
    auto r = Raw(0x3C, 0x40);
    r.SRB_CDBLen = 6;
    // Opcode 0x3C has no name, so its hex stands in. The CDB dump begins at byte 1, where lun 2
    // has put 0x40. [0000] reflects the empty buffer. A busy status with no sense reads TARGET
    // BUSY and sets TargetBusy.
    d.Dev.ExecScsiCommand(r, 0);
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_EQ(WithoutClock(d.Lines[0].first),
              "<<< 3C (3C) {40|06} - 0:3:2 <04> [0000] 40 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00  | = 00 08 00 00 ASC:00,ASQ:00 TARGET BUSY");
    EXPECT_TRUE(d.Dev.TargetBusy);
}

TEST(ExecScsiCommand, FailureLineShowsAtMostSixtyFiveDataBytes) {
    TTestDevice d;
    TScriptedLayer t;
    t->Queue.push_back(Check(5, 0x21, 0x02));
    uint8_t one[1] = {0x5A};
    d.Dev.Write10(0, 1, one, 1, 0x50);
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_NE(d.Lines[0].first.find(" | 5A = 00 02 70 05 ASC:21,ASQ:02 ILLEGAL REQUEST (INVALID "
                                    "ADDRESS FOR WRITE)"),
              std::string::npos)
        << d.Lines[0].first;

    t->Queue.push_back(Check(5, 0x21, 0x02));
    std::vector<uint8_t> big(100, 0xAB);
    big[64] = 0xCD;
    big[65] = 0xEF;
    d.Dev.Write10(0, 1, big.data(), 100, 0x50);
    ASSERT_EQ(d.Lines.size(), 2u);
    const std::string &l = d.Lines[1].first;
    // The slice runs from after "| " to the space before "=". At three characters per byte, 65
    // bytes make 195 characters. Byte 64 (0xCD) ends the dump, and byte 65 (0xEF) is left out.
    const auto from = l.find("| ") + 2, to = l.find(" = ");
    const std::string dump = l.substr(from, to - from + 1);
    EXPECT_EQ(dump.size(), 65u * 3);
    EXPECT_EQ(dump.substr(64 * 3), "CD ");
}

TEST(ExecScsiCommand, QuietCodesSetLastErrorButWriteNoLine) {
    const uint8_t quiet[] = {0x5C, 0x12, 0x35, 0xBB, 0x5A, 0x00, 0x01,
                             0x23, 0x43, 0x46, 0x52, 0x1B, 0x51};
    const uint8_t loud[] = {0x03, 0x04, 0x1E, 0x25, 0x28, 0x2A, 0x53,
                            0x54, 0x55, 0x5B, 0xA1, 0xAD, 0xB6, 0xBF};
    // Each quiet opcode fails with the same no-medium sense. LastError is still decoded, but no
    // line is written; each loud opcode writes exactly one line.
    for (uint8_t op : quiet) {
        TTestDevice d;
        TScriptedLayer t;
        t->Queue.push_back(Check(2, 0x3A, 0x00));
        auto r = Raw(op, 0x40);
        d.Dev.ExecScsiCommand(r, 0);
        EXPECT_TRUE(d.Lines.empty()) << int(op);
        EXPECT_EQ(d.Dev.LastError, "NOT READY (MEDIUM NOT PRESENT)") << int(op);
    }
    for (uint8_t op : loud) {
        TTestDevice d;
        TScriptedLayer t;
        t->Queue.push_back(Check(2, 0x3A, 0x00));
        auto r = Raw(op, 0x40);
        d.Dev.ExecScsiCommand(r, 0);
        EXPECT_EQ(d.Lines.size(), 1u) << int(op);
    }
}

TEST(ExecScsiCommand, SuccessLeavesNoErrorAndNoLine) {
    TTestDevice d;
    TScriptedLayer t;
    d.Dev.LastError = "stale";
    d.Dev.TargetBusy = true;
    // A successful command clears both the stale LastError and TargetBusy.
    EXPECT_TRUE(d.Dev.LoadMedium(true));
    EXPECT_EQ(d.Dev.LastError, "");
    EXPECT_FALSE(d.Dev.TargetBusy);
    EXPECT_TRUE(d.Lines.empty());
}

TEST(ExecScsiCommand, UnreachableDriveSaysWhy) {
    TTestDevice d;
    TScriptedLayer t;
    TScriptedReply gone;
    gone.Status = SS_NO_DEVICE;
    gone.TransportError = "cannot open /dev/sr0: No such file or directory";
    t->Queue.push_back(gone);
    uint8_t b[4] = {};
    EXPECT_FALSE(d.Dev.Write10(16, 2, b, 4, 0x50));
    // For SS_NO_DEVICE, LastError wraps the transport's own message in parentheses, and the
    // failure line shows <82> with the same text.
    EXPECT_EQ(d.Dev.LastError, "NO DEVICE (cannot open /dev/sr0: No such file or directory)");
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_NE(d.Lines[0].first.find("<82>"), std::string::npos);
    EXPECT_NE(d.Lines[0].first.find("NO DEVICE (cannot open /dev/sr0"), std::string::npos);
}

TEST(DebugMsg, GoesToWindowThenEventUngatedByDoDebug) {
    struct Window : TDebugWindow {
        std::vector<std::string> lines;
        void AppendLine(const std::string &l) override { lines.push_back(l); }
    } w;
    TSCSIDevice dev;
    std::vector<std::string> order;
    dev.DebugWindow = &w;
    dev.DoDebug = false;
    // Each event records the window's line count at that moment. The counts 1 then 2 show the
    // window is written before the event fires. Both still happen with DoDebug false, and the type
    // is passed through unchanged.
    dev.OnDebugMessage = [&](TSCSIDevice *s, const std::string &m, int t) {
        EXPECT_EQ(s, &dev);
        order.push_back(m + "/" + std::to_string(t) + "/" + std::to_string(w.lines.size()));
    };
    dev.DebugMsg("hello", 1);
    dev.DebugMsg("bad", 0);
    EXPECT_EQ(w.lines, (std::vector<std::string>{"hello", "bad"}));
    EXPECT_EQ(order, (std::vector<std::string>{"hello/1/1", "bad/0/2"}));
}

} // namespace
