// The SG_IO pass-through layer: the mapping of a completed sg_io_hdr into
// the request (crafted headers), and the layer over a stand-in for the
// system calls (drive table, cached INQUIRY, failing open and ioctl).
#include "SgioTransport.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>

#include <linux/fs.h>
#include <scsi/scsi.h>
#include <sys/file.h>

using namespace qb;
using namespace qb::test;

namespace {

// Builds a zeroed execute request whose data buffer, direction flags and length come from the
// caller, with room for 32 sense bytes and a 10-byte CDB. The zeroing matters: tests read
// untouched SenseArea bytes as 0 to prove nothing was copied there.
TSRB_ExecSCSICmd Request(uint8_t Flags, uint8_t *Buf, uint32_t Len) {
    TSRB_ExecSCSICmd r;
    std::memset(&r, 0, sizeof r);
    r.SRB_Cmd = SC_EXEC_SCSI_CMD;
    r.SRB_Flags = Flags;
    r.SRB_BufPointer = Buf;
    r.SRB_BufLen = Len;
    r.SRB_SenseLen = 32;
    r.SRB_CDBLen = 10;
    r.CDBByte[0] = 0x51;
    return r;
}

// Builds a zeroed SG_IO header as the kernel would hand it back, with the interface id the layer
// checks and a 32-byte sense capacity. Each test then sets the status fields it needs before
// mapping.
sg_io_hdr_t Header(int Direction, unsigned Len) {
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof h);
    h.interface_id = 'S';
    h.dxfer_direction = Direction;
    h.dxfer_len = Len;
    h.mx_sb_len = 32;
    return h;
}

// One mapping row: the status, host, driver, sense-length and residual fields of a completed
// header, then the SRB status, adapter status, target status and buffer length the request must
// end up with.
struct MapCase {
    const char *name;
    unsigned info;
    unsigned char status;
    unsigned short host, driver;
    unsigned char sbLenWr;
    int resid;
    uint8_t wantStatus, wantHa, wantTarg;
    uint32_t wantLen;
};

// Every row maps a 64-byte data-in transfer. Residual 30 leaves 64 - 30 = 34 bytes and residual 64
// leaves 0, but residual 100 exceeds the buffer and is ignored, so 64 is kept. Any row with the
// info flag set ends in SS_ERR, even with GOOD status. Driver status 0x06 maps to the same adapter
// status, 0x09, as host status 0x03.
const MapCase kMapCases[] = {
    {"clean", 0, 0, 0, 0, 0, 0, SS_COMP, 0, 0, 64},
    {"residual", 0, 0, 0, 0, 0, 30, SS_COMP, 0, 0, 34},
    {"residual of all", 0, 0, 0, 0, 0, 64, SS_COMP, 0, 0, 0},
    {"bogus residual", 0, 0, 0, 0, 0, 100, SS_COMP, 0, 0, 64},
    {"check condition with sense", 1, 0x02, 0, 0x08, 18, 0, SS_ERR, 0, 0x02, 64},
    {"check condition without sense", 1, 0x02, 0, 0, 0, 0, SS_ERR, 0, 0x02, 64},
    {"good status but sense", 1, 0x00, 0, 0x08, 18, 0, SS_ERR, 0, 0x00, 64},
    {"busy", 1, 0x08, 0, 0, 0, 0, SS_ERR, 0, 0x08, 64},
    {"reservation conflict", 1, 0x18, 0, 0, 0, 0, SS_ERR, 0, 0x18, 64},
    {"no connect", 1, 0, 0x01, 0, 0, 0, SS_ERR, 0x11, 0, 64},
    {"bus busy", 1, 0, 0x02, 0, 0, 0, SS_ERR, 0x11, 0, 64},
    {"time out", 1, 0, 0x03, 0, 0, 0, SS_ERR, 0x09, 0, 64},
    {"bad target", 1, 0, 0x04, 0, 0, 0, SS_ERR, 0x11, 0, 64},
    {"abort", 1, 0, 0x05, 0, 0, 0, SS_ERR, 0x0B, 0, 64},
    {"parity", 1, 0, 0x06, 0, 0, 0, SS_ERR, 0x0F, 0, 64},
    {"host error", 1, 0, 0x07, 0, 0, 0, SS_ERR, 0x14, 0, 64},
    {"reset", 1, 0, 0x08, 0, 0, 0, SS_ERR, 0x0E, 0, 64},
    {"bad interrupt", 1, 0, 0x09, 0, 0, 0, SS_ERR, 0x13, 0, 64},
    {"driver timeout", 1, 0, 0, 0x06, 0, 0, SS_ERR, 0x09, 0, 64},
    {"driver error", 1, 0, 0, 0x04, 0, 0, SS_ERR, 0x00, 0, 64},
    {"info flag alone", 1, 0, 0, 0, 0, 0, SS_ERR, 0x00, 0, 64},
};

TEST(SgioMapping, StatusHostDriverSenseAndResidual) {
    for (const auto &c : kMapCases) {
        uint8_t buf[64];
        auto r = Request(0x48, buf, 64);
        auto h = Header(SG_DXFER_FROM_DEV, 64);
        h.info = c.info;
        h.status = c.status;
        h.masked_status = static_cast<unsigned char>(c.status >> 1);
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.sb_len_wr = c.sbLenWr;
        h.resid = c.resid;
        // The sense sample is 18 bytes long (byte 7 is 10), and bytes 14 to 31 are zero. That zero
        // is why byte 17 reads 0 when all 18 bytes are copied.
        uint8_t sense[32] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01};
        MapSgioResult(h, sense, r);
        EXPECT_EQ(r.SRB_Status, c.wantStatus) << c.name;
        EXPECT_EQ(r.SRB_HaStat, c.wantHa) << c.name;
        EXPECT_EQ(r.SRB_TargStat, c.wantTarg) << c.name;
        EXPECT_EQ(+r.SRB_BufLen, c.wantLen) << c.name;
        // When no sense bytes were written, SenseArea keeps the zeros from Request, so byte 0 must
        // not be 0x70.
        if (c.sbLenWr) {
            EXPECT_EQ(r.SenseArea[0], 0x70) << c.name;
            EXPECT_EQ(r.SenseArea[12], 0x3A) << c.name;
            EXPECT_EQ(r.SenseArea[13], 0x01) << c.name;
            EXPECT_EQ(r.SenseArea[17], 0x00) << c.name; // sb_len_wr 18: byte 17 is the last
        } else {
            EXPECT_EQ(r.SenseArea[0], 0x00) << c.name;
        }
    }
}

// The sense source counts up from 0x80, so each copied byte shows its own index, and the 0xEE fill
// marks every byte left alone.
TEST(SgioMapping, CopiesOnlyTheSenseBytesWritten) {
    uint8_t sense[40];
    for (int i = 0; i < 40; ++i)
        sense[i] = static_cast<uint8_t>(0x80 + i);
    auto r = Request(0x48, nullptr, 0);
    std::memset(r.SenseArea, 0xEE, sizeof r.SenseArea);
    auto h = Header(SG_DXFER_NONE, 0);
    h.info = 1;
    h.status = 2;
    h.sb_len_wr = 5;
    MapSgioResult(h, sense, r);
    // sb_len_wr 5 copies bytes 0 to 4, so byte 4 is 0x84 and byte 5 keeps 0xEE.
    EXPECT_EQ(r.SenseArea[4], 0x84);
    EXPECT_EQ(r.SenseArea[5], 0xEE);
    // Never more than the request asked for, nor than the area holds.
    auto r2 = Request(0x48, nullptr, 0);
    // Now 40 bytes are written but the request asks for 14. Byte 13 (0x8D) is copied, and byte 14
    // stays at the zero from Request.
    r2.SRB_SenseLen = 14;
    h.sb_len_wr = 40;
    h.mx_sb_len = 40;
    MapSgioResult(h, sense, r2);
    EXPECT_EQ(r2.SenseArea[13], 0x80 + 13);
    EXPECT_EQ(r2.SenseArea[14], 0);
    auto r3 = Request(0x48, nullptr, 0);
    // A request asking for 255 bytes is capped by what was written and by the area, yet byte 32
    // (0xA0) still arrives, so 32 is not the cap here.
    r3.SRB_SenseLen = 255;
    MapSgioResult(h, sense, r3);
    EXPECT_EQ(r3.SenseArea[32], 0x80 + 32);
}

// A data-out transfer with residual 10 still reports the full 64 bytes: the residual only shortens
// data-in lengths.
TEST(SgioMapping, ResidualCountsOnlyForDataIn) {
    uint8_t buf[64];
    auto r = Request(0x50, buf, 64);
    auto h = Header(SG_DXFER_TO_DEV, 64);
    h.resid = 10;
    MapSgioResult(h, nullptr, r);
    EXPECT_EQ(r.SRB_Status, SS_COMP);
    EXPECT_EQ(+r.SRB_BufLen, 64u);
}

// Flags 0x48 and 0x08 both give data-in, 0x50 gives data-out, and 0x40 gives no transfer with
// length 0. The header always points at the request's own CDB and the given sense area, and gets
// the layer's 120000 ms default time-out.
TEST(SgioMapping, HeaderFromRequest) {
    uint8_t buf[16], sense[32];
    struct Dir {
        uint8_t flags;
        int direction;
        uint32_t len;
    };
    for (const Dir &d : {Dir{0x48, SG_DXFER_FROM_DEV, 16}, Dir{0x50, SG_DXFER_TO_DEV, 16},
                         Dir{0x40, SG_DXFER_NONE, 0}, Dir{0x08, SG_DXFER_FROM_DEV, 16}}) {
        auto r = Request(d.flags, buf, 16);
        r.SRB_CDBLen = 12;
        sg_io_hdr_t h;
        BuildSgioHeader(r, h, sense, 32);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, d.direction) << int(d.flags);
        EXPECT_EQ(h.dxfer_len, d.len) << int(d.flags);
        EXPECT_EQ(h.cmd_len, 12);
        EXPECT_EQ(h.cmdp, r.CDBByte);
        EXPECT_EQ(h.sbp, sense);
        EXPECT_EQ(h.mx_sb_len, 32);
        EXPECT_EQ(h.timeout, 120000u);
    }
    // Flag 0x48 with a null buffer still yields no transfer, even though the length is 16.
    auto r = Request(0x48, nullptr, 16);
    sg_io_hdr_t h;
    BuildSgioHeader(r, h, sense, 32);
    EXPECT_EQ(h.dxfer_direction, SG_DXFER_NONE);
}

// Stand-in system: devices by path, each with a SCSI address and a handler
// for SG_IO.
struct FakeSystem : ISgioSystem {
    struct Device {
        int idlun = 0; // target | lun << 8 | channel << 16 | host << 24
        int bus = 0;
        std::vector<uint8_t> inquiry;
        bool opens = true;
        unsigned short maxSectors = 0;          // BLKSECTGET; 0: not answered
        std::function<int(sg_io_hdr_t &)> sgio; // returns ioctl result; sets errno itself
        int sgioCalls = 0;
    };
    // devices is keyed by path and open maps each live descriptor to its path. Descriptors start
    // at 10 and are never reused. opens and closes count calls so tests can check that every open
    // was matched by a close.
    std::map<std::string, Device> devices;
    std::map<int, std::string> open;
    int next = 10, opens = 0, closes = 0;

    // An unknown path fails with ENOENT and a path marked not to open fails with EACCES. The
    // layer's error texts, "No such file or directory" and "Permission denied", come from these.
    int Open(const char *Path, int) override {
        auto it = devices.find(Path);
        if (it == devices.end() || !it->second.opens) {
            errno = it == devices.end() ? ENOENT : EACCES;
            return -1;
        }
        ++opens;
        open[next] = Path;
        return next++;
    }
    // Every call is counted, even for a descriptor that is not open, which then returns -1.
    int Close(int Fd) override {
        ++closes;
        return open.erase(Fd) ? 0 : -1;
    }
    int Ioctl(int Fd, unsigned long Request, void *Arg) override {
        auto o = open.find(Fd);
        if (o == open.end()) {
            errno = EBADF;
            return -1;
        }
        Device &d = devices[o->second];
        if (Request == SCSI_IOCTL_GET_IDLUN) {
            static_cast<int *>(Arg)[0] = d.idlun;
            // The second word is set to 0 whatever the device.
            static_cast<int *>(Arg)[1] = 0;
            return 0;
        }
        if (Request == SCSI_IOCTL_GET_BUS_NUMBER) {
            *static_cast<int *>(Arg) = d.bus;
            return 0;
        }
        // With maxSectors 0 the request falls through to ENOTTY, so the layer sees BLKSECTGET fail
        // and must use its own default.
        if (Request == BLKSECTGET && d.maxSectors) {
            *static_cast<unsigned short *>(Arg) = d.maxSectors;
            return 0;
        }
        if (Request == SG_IO) {
            auto &h = *static_cast<sg_io_hdr_t *>(Arg);
            // INQUIRY is answered from the stored bytes and leaves sgioCalls alone. The residual
            // is the shortfall: 36 bytes into a 128-byte buffer leave resid 92.
            if (h.cmdp[0] == 0x12) {
                const size_t n = std::min<size_t>(d.inquiry.size(), h.dxfer_len);
                std::memcpy(h.dxferp, d.inquiry.data(), n);
                h.resid = static_cast<int>(h.dxfer_len - n);
                return 0;
            }
            ++d.sgioCalls;
            // With no handler, every other command succeeds with the header left as the layer
            // built it.
            return d.sgio ? d.sgio(h) : 0;
        }
        errno = ENOTTY;
        return -1;
    }
};

// A 36-byte INQUIRY answer: the device type sits in byte 0 and byte 4 holds 31, the count of bytes
// after it. Vendor, product and revision are written at offsets 8, 16 and 32, space-padded, with
// the product cut to 16 bytes.
std::vector<uint8_t> Inq(const std::string &Product) {
    std::vector<uint8_t> v(36, ' ');
    v[0] = 5;
    v[1] = 0x80;
    v[2] = 5;
    v[3] = 0x32;
    v[4] = 31;
    v[5] = v[6] = v[7] = 0;
    std::memcpy(&v[8], "QUARNEL ", 8);
    std::memcpy(&v[16], Product.data(), std::min<size_t>(16, Product.size()));
    std::memcpy(&v[32], "1.00", 4);
    return v;
}

struct SgioLayer : ::testing::Test {
    std::shared_ptr<FakeSystem> sys = std::make_shared<FakeSystem>();
    std::shared_ptr<TSgioTransport> pt;
    void SetUp() override {
        auto &a = sys->devices["/dev/sr0"];
        a.idlun = 0 | (0 << 8) | (0 << 16) | (3 << 24);
        a.bus = 3;
        a.inquiry = Inq("VIRTUAL RW-1");
        auto &b = sys->devices["/dev/sr4"];
        b.idlun = 1 | (0 << 8) | (0 << 16) | (5 << 24);
        b.bus = 5;
        b.inquiry = Inq("VIRTUAL RW-2");
        pt = std::make_shared<TSgioTransport>(sys, "/dev/sr");
    }
};

// The table is indexed by the node number, so sr4 lands in slot 4 and slot 1 stays empty. Each
// scan closes what it opened, leaving Handle -1 and equal open and close counts. The support word
// carries the adapter count, 6, in its low byte.
TEST_F(SgioLayer, DriveTableFromAddresses) {
    EXPECT_EQ(pt->SPTIInit(), 2);
    EXPECT_TRUE(pt->SPTIAvailable());
    EXPECT_EQ(pt->AdapterCount(), 6); // one more than the highest host number
    const auto &t = pt->Drives();
    EXPECT_TRUE(t[0].Present);
    EXPECT_EQ(t[0].HaId, 3);
    EXPECT_EQ(t[0].Target, 0);
    EXPECT_EQ(t[4].HaId, 5);
    EXPECT_EQ(t[4].Target, 1);
    EXPECT_EQ(t[4].DriveIndex, 4);
    EXPECT_EQ(t[4].Handle, -1);
    EXPECT_FALSE(t[1].Present);
    EXPECT_EQ(std::memcmp(t[4].Inquiry + 16, "VIRTUAL RW-2", 12), 0);
    EXPECT_EQ(sys->opens, sys->closes);
    EXPECT_EQ(pt->GetASPI32SupportInfo(), 0x0106u);
    // A second build does nothing until the table is cleared.
    EXPECT_EQ(pt->SPTIInit(), 0);
    EXPECT_TRUE(pt->SPTIDeInit());
    EXPECT_FALSE(pt->SPTIDeInit());
    EXPECT_EQ(pt->GetASPI32SupportInfo(), 0xE800u);
    EXPECT_EQ(pt->SPTIInit(), 2);
}

TEST_F(SgioLayer, AdapterInquiryAndDeviceType) {
    // 240 sectors of 512 bytes is 122880 bytes. Host 5 has no maxSectors, so it gets the 64 KiB
    // fallback.
    sys->devices["/dev/sr0"].maxSectors = 240; // a USB bridge: 120 KiB a request
    pt->SPTIInit();
    TSRB_HAInquiry h{};
    h.SRB_Cmd = SC_HA_INQUIRY;
    h.SRB_HaId = 3;
    EXPECT_EQ(pt->SendASPI32Command(&h), SS_COMP);
    EXPECT_EQ(h.HA_Count, 6);
    EXPECT_EQ(h.HA_SCSI_ID, 7);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h.HA_Identifier)), "SPTI 3");
    EXPECT_EQ(h.HA_Unique[0], 7);
    EXPECT_EQ(h.HA_Unique[3], 8);
    // The maximum transfer length (little-endian): what the drive's block
    // layer takes; 64 KiB for a drive that does not say.
    auto most = [&] {
        return uint32_t{h.HA_Unique[4]} | uint32_t{h.HA_Unique[5]} << 8 |
               uint32_t{h.HA_Unique[6]} << 16 | uint32_t{h.HA_Unique[7]} << 24;
    };
    EXPECT_EQ(most(), 240u * 512);
    h.SRB_HaId = 5;
    EXPECT_EQ(pt->SendASPI32Command(&h), SS_COMP);
    EXPECT_EQ(most(), 64u << 10);
    h.SRB_HaId = 3;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(h.HA_ManagerId), 16).size(), 16u);
    // Host 6 equals the adapter count, so it is out of range and answers SS_INVALID_HA rather than
    // SS_NO_DEVICE.
    h.SRB_HaId = 6;
    EXPECT_EQ(pt->SendASPI32Command(&h), SS_INVALID_HA);

    TSRB_GDEVBlock g{};
    g.SRB_Cmd = SC_GET_DEV_TYPE;
    g.SRB_HaId = 5;
    g.SRB_Target = 1;
    EXPECT_EQ(pt->SendASPI32Command(&g), SS_COMP);
    EXPECT_EQ(g.SRB_DeviceType, 5);
    // Host 5 has no drive at target 2, so the device type comes back as 0x1F.
    g.SRB_Target = 2;
    EXPECT_EQ(pt->SendASPI32Command(&g), SS_NO_DEVICE);
    EXPECT_EQ(g.SRB_DeviceType, 0x1F);

    TSRB_GetDiskInfo di{};
    di.SRB_Cmd = SC_GET_DISK_INFO;
    // Commands the layer does not serve return SS_ERR. The disk-info block keeps a zero status
    // while the abort block gets SS_ERR written into it, and a null request also answers SS_ERR.
    EXPECT_EQ(pt->SendASPI32Command(&di), SS_ERR);
    EXPECT_EQ(di.SRB_Status, 0);
    TSRB_Abort ab{};
    ab.SRB_Cmd = SC_ABORT_SRB;
    EXPECT_EQ(pt->SendASPI32Command(&ab), SS_ERR);
    EXPECT_EQ(ab.SRB_Status, SS_ERR);
    EXPECT_EQ(pt->SendASPI32Command(nullptr), SS_ERR);
}

// INQUIRY is answered from the copy taken at init: a change to the device afterwards is not seen
// and nothing is opened. The length drops to the 36 stored bytes, and buf[36] keeps its zero.
TEST_F(SgioLayer, InquiryComesFromTheTable) {
    pt->SPTIInit();
    sys->devices["/dev/sr0"].inquiry = Inq("CHANGED");
    uint8_t buf[128];
    std::memset(buf, 0, sizeof buf);
    auto r = Request(0x48, buf, 128);
    r.CDBByte[0] = 0x12;
    r.SRB_HaId = 3;
    const int opensBefore = sys->opens;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_COMP);
    EXPECT_EQ(+r.SRB_BufLen, 36u);
    EXPECT_EQ(std::memcmp(buf + 16, "VIRTUAL RW-1", 12), 0);
    EXPECT_EQ(buf[36], 0);
    EXPECT_EQ(sys->opens, opensBefore);
    // No drive sits on host 4, so the same request now finds no device.
    r.SRB_HaId = 4;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_NO_DEVICE);
}

// The handler writes byte 1 and leaves 22 of 56 bytes untransferred, so the request reports 34.
// The descriptor opened for the command is closed afterwards and no transport error is left
// behind.
TEST_F(SgioLayer, CommandReachesTheDriveAndTheHandleIsClosed) {
    pt->SPTIInit();
    sys->devices["/dev/sr4"].sgio = [](sg_io_hdr_t &h) {
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.dxfer_len, 56u);
        static_cast<uint8_t *>(h.dxferp)[1] = 0x20;
        h.resid = 22;
        return 0;
    };
    uint8_t buf[56] = {};
    auto r = Request(0x48, buf, 56);
    r.SRB_HaId = 5;
    r.SRB_Target = 1;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_COMP);
    EXPECT_EQ(+r.SRB_BufLen, 34u);
    EXPECT_EQ(buf[1], 0x20);
    EXPECT_EQ(sys->open.size(), 0u);
    EXPECT_EQ(pt->Drives()[4].Handle, -1);
    EXPECT_EQ(pt->TransportError(), "");
}

// The open fails with EACCES, so the command returns SS_NO_DEVICE before any ioctl, and the error
// text names the path and the system message.
TEST_F(SgioLayer, DeviceThatCannotBeOpenedFailsAtOnce) {
    pt->SPTIInit();
    sys->devices["/dev/sr0"].opens = false;
    uint8_t buf[8];
    auto r = Request(0x50, buf, 8);
    r.CDBByte[0] = 0x2A;
    r.SRB_HaId = 3;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_NO_DEVICE);
    EXPECT_EQ(r.SRB_Status, SS_NO_DEVICE);
    EXPECT_EQ(pt->TransportError(), "cannot open /dev/sr0: Permission denied");
}

// An SG_IO that fails with EIO gives SS_NO_DEVICE and still closes its descriptor. EINVAL and
// ENOMEM instead give SS_BUFFER_TO_BIG.
TEST_F(SgioLayer, FailingIoctlFailsAtOnce) {
    pt->SPTIInit();
    int err = EIO;
    sys->devices["/dev/sr0"].sgio = [&err](sg_io_hdr_t &) {
        errno = err;
        return -1;
    };
    uint8_t buf[8];
    auto r = Request(0x50, buf, 8);
    r.SRB_HaId = 3;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_NO_DEVICE);
    EXPECT_EQ(pt->TransportError(), "SG_IO on /dev/sr0 failed: Input/output error");
    EXPECT_EQ(sys->open.size(), 0u);
    err = EINVAL;
    r = Request(0x50, buf, 8);
    r.SRB_HaId = 3;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_BUFFER_TO_BIG);
    err = ENOMEM;
    r = Request(0x50, buf, 8);
    r.SRB_HaId = 3;
    EXPECT_EQ(pt->SendASPI32Command(&r), SS_BUFFER_TO_BIG);
}

// A missing folder yields no drives and no adapters, but the layer still calls itself available,
// and any command finds no device.
TEST(SgioRealSystem, NoDevicesUnderAMissingFolder) {
    TSgioTransport pt(RealSgioSystem(), "/nonexistent-qb-folder/sr");
    EXPECT_EQ(pt.SPTIInit(), 0);
    EXPECT_TRUE(pt.SPTIAvailable());
    EXPECT_EQ(pt.GetASPI32SupportInfo(), 0xE800u);
    uint8_t buf[8];
    auto r = Request(0x48, buf, 8);
    EXPECT_EQ(pt.SendASPI32Command(&r), SS_NO_DEVICE);
}

// The device object over the pass-through layer: a vanished drive fails a
// WRITE (10) at once with a text that says why, instead of waiting out its
// 600-second time-out.
TEST_F(SgioLayer, DeviceObjectFailsFastWhenTheDriveIsGone) {
    // UseTransport installs the layer for device objects under the pass-through name. It is reset
    // at the end so later tests do not inherit it.
    pt->SPTIInit();
    TTestDevice d;
    UseTransport(pt, kPassThroughLayerName);
    d.Dev.HaId = 3;
    d.Dev.Target = 0;
    d.Dev.Lun = 0;
    // The drive is removed after the table was built, so the WRITE (10) fails in the open with
    // ENOENT. It must finish in under a second and be logged as exactly one line.
    sys->devices.erase("/dev/sr0");
    uint8_t block[2048] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.Dev.Write10(100, 1, block, 2048, 0x50));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 1.0);
    EXPECT_EQ(d.Dev.LastError, "NO DEVICE (cannot open /dev/sr0: No such file or directory)");
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_NE(d.Lines[0].first.find("WRITE (10)"), std::string::npos);

    // A CHECK CONDITION comes back decoded.
    sys->devices["/dev/sr4"].sgio = [](sg_io_hdr_t &h) {
        h.status = 0x02;
        h.masked_status = 0x01;
        h.driver_status = 0x08;
        h.info = 1;
        // Bytes 2, 12 and 13 are what the expected LastError text is decoded from.
        const uint8_t s[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x02};
        std::memcpy(h.sbp, s, sizeof s);
        h.sb_len_wr = sizeof s;
        return 0;
    };
    d.Dev.HaId = 5;
    d.Dev.Target = 1;
    EXPECT_FALSE(d.Dev.TestUnitReady(1000));
    EXPECT_EQ(d.Dev.LastError, "NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)");
    EXPECT_EQ(d.Dev.SenseData[12], 0x3A);
    UseTransport(nullptr, "");
}

// The kernel gets each command's own time-out when that is longer than the
// layer's 120 s: a slow drive's flush, close or blank is not aborted (and
// the device reset) halfway.
TEST_F(SgioLayer, TheKernelGetsTheCommandsOwnTimeOut) {
    // Each case must send exactly one command. The header's time-out is the larger of the
    // command's own and 120000 ms, so TestUnitReady(5000) still gets 120000 and the 120000 CD
    // flush is left unchanged.
    pt->SPTIInit();
    TTestDevice d;
    UseTransport(pt, kPassThroughLayerName);
    d.Dev.HaId = 3;
    std::vector<std::pair<uint8_t, unsigned>> seen;
    sys->devices["/dev/sr0"].sgio = [&seen](sg_io_hdr_t &h) {
        seen.emplace_back(h.cmdp[0], h.timeout);
        return 0;
    };
    struct Case {
        const char *name;
        std::function<void()> send;
        uint8_t opcode;
        unsigned timeout;
    } cases[] = {
        {"test unit ready", [&] { d.Dev.TestUnitReady(5000); }, 0x00, 120000},
        {"DVD flush", [&] { d.Dev.FlushCache(1800000, true); }, 0x35, 1800000},
        {"CD flush", [&] { d.Dev.FlushCache(120000, false); }, 0x35, 120000},
        {"session close", [&] { d.Dev.CloseTrack(false, false); }, 0x5B, 180000},
        {"blank", [&] { d.Dev.Blank(1); }, 0xA1, 4800000},
        {"write",
         [&] {
             uint8_t block[2048] = {};
             d.Dev.Write10(0, 1, block, 2048, 0x50);
         },
         0x2A, 600000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        c.send();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, c.opcode);
        EXPECT_EQ(seen[0].second, c.timeout);
    }
    UseTransport(nullptr, "");
}

// The drive is held through its device node: a second hold is refused
// until the first is dropped.
TEST_F(SgioLayer, HoldingADriveLocksItsDeviceNode) {
    // Holders are counted per path, so an exclusive lock on a second descriptor for the same node
    // fails with EWOULDBLOCK. Closing a descriptor releases one hold on its path.
    struct LockingSystem : FakeSystem {
        std::map<std::string, int> holders;
        int Flock(int Fd, int Operation) override {
            const std::string path = open[Fd];
            if ((Operation & LOCK_EX) && holders[path] > 0) {
                errno = EWOULDBLOCK;
                return -1;
            }
            ++holders[path];
            return 0;
        }
        int Close(int Fd) override {
            auto it = open.find(Fd);
            if (it != open.end() && holders[it->second] > 0) --holders[it->second];
            return FakeSystem::Close(Fd);
        }
    };
    auto locking = std::make_shared<LockingSystem>();
    locking->devices = sys->devices;
    TSgioTransport t(locking, "/dev/sr");
    t.SPTIInit();
    std::string why;
    auto first = t.HoldDrive(3, 0, 0, why);
    ASSERT_NE(first, nullptr);
    // A second hold on host 3 target 0 is refused, and why names the node.
    EXPECT_EQ(t.HoldDrive(3, 0, 0, why), nullptr);
    EXPECT_EQ(why, "the drive /dev/sr0 is in use by another burn");
    EXPECT_NE(t.HoldDrive(5, 1, 0, why), nullptr); // another drive
    // Dropping the hold closes its descriptor, which frees the lock for the next hold.
    first.reset();
    EXPECT_NE(t.HoldDrive(3, 0, 0, why), nullptr);
}

} // namespace

namespace {

// While a drive is held its requests go through the hold's descriptor: the
// device is not opened and closed around each of them.
TEST_F(SgioLayer, AHeldDriveCarriesItsRequestsOnTheHoldsDescriptor) {
    pt->SPTIInit();
    uint8_t buf[8] = {};
    // send returns how many opens a single request caused.
    auto send = [&] {
        auto r = Request(0x50, buf, 8);
        r.CDBByte[0] = 0x2A;
        r.SRB_HaId = 3;
        const int before = sys->opens;
        EXPECT_EQ(pt->SendASPI32Command(&r), SS_COMP);
        return sys->opens - before;
    };
    EXPECT_EQ(send(), 1); // opened for the request, and closed again
    EXPECT_TRUE(sys->open.empty());

    std::string why;
    // The hold keeps one descriptor open. The three requests after it add SG_IO calls on that same
    // descriptor without any open.
    auto hold = pt->HoldDrive(3, 0, 0, why);
    ASSERT_NE(hold, nullptr) << why;
    ASSERT_EQ(sys->open.size(), 1u);
    const int holdFd = sys->open.begin()->first;
    const int calls = sys->devices["/dev/sr0"].sgioCalls;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send(), 0);
    EXPECT_EQ(sys->devices["/dev/sr0"].sgioCalls, calls + 3);
    EXPECT_EQ(sys->open.size(), 1u);
    EXPECT_EQ(sys->open.begin()->first, holdFd);
    // Another drive is not held: its requests open their own handle.
    {
        auto r = Request(0x50, buf, 8);
        r.CDBByte[0] = 0x2A;
        r.SRB_HaId = 5;
        r.SRB_Target = 1;
        const int before = sys->opens;
        EXPECT_EQ(pt->SendASPI32Command(&r), SS_COMP);
        EXPECT_EQ(sys->opens, before + 1);
    }

    // Releasing the hold closes its descriptor, and requests go back to opening and closing their
    // own.
    hold.reset();
    EXPECT_TRUE(sys->open.empty());
    EXPECT_EQ(send(), 1);
    EXPECT_TRUE(sys->open.empty());
}

} // namespace
