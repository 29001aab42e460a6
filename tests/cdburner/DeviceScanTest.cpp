// Host adapters, the scan into device strings, and selection.
#include "ScriptedTransport.h"
#include "SenseText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>

using namespace qb;
using namespace qb::test;

namespace {

// INQUIRY data: type byte, vendor (8), product (16), revision (4).
std::vector<uint8_t> InquiryReply(uint8_t Type, const std::string &Vendor,
                                  const std::string &Product, const std::string &Revision) {
    // Byte 4 is 31, the count of bytes after it. The fields are copied without padding, so each
    // string must be at least as long as its field.
    std::vector<uint8_t> r(36, 0);
    r[0] = Type;
    r[4] = 31;
    std::memcpy(&r[8], Vendor.data(), 8);
    std::memcpy(&r[16], Product.data(), 16);
    std::memcpy(&r[32], Revision.data(), 4);
    return r;
}

// Drives by (adapter, target, lun); any other address: NO DEVICE.
struct Bus {
    std::map<std::tuple<int, int, int>, std::vector<uint8_t>> drives;
    bool inquiryFails = false;
    // An unknown address gets SS_NO_DEVICE status. INQUIRY (0x12) gets the stored data, or a NOT
    // READY check when inquiryFails is set. Every other command gets an ILLEGAL REQUEST check.
    TScriptedReply Answer(const TSRB_ExecSCSICmd &r) {
        auto it = drives.find({r.SRB_HaId, r.SRB_Target, r.SRB_Lun});
        if (it == drives.end()) {
            TScriptedReply none;
            none.Status = SS_NO_DEVICE;
            return none;
        }
        if (r.CDBByte[0] == 0x12) return inquiryFails ? Check(2, 0x04, 0x01) : Ok(it->second);
        return Check(5, 0x20, 0x00);
    }
};

// Fixture that routes every scripted command to the bus. Lines returns only the texts of the
// device's log lines.
struct ScanTest : ::testing::Test {
    TTestDevice d;
    TScriptedLayer t;
    Bus bus;
    void SetUp() override {
        t->Responder = [this](const TSRB_ExecSCSICmd &r) { return bus.Answer(r); };
        t->ManagerId = "QUARNEL TEST MGR";
        // The identifier is padded with spaces; the scan log shows it trimmed, as "(VREC 0)".
        t->Identifier = "  VREC 0  ";
        bus.drives[{0, 0, 0}] = InquiryReply(0x05, "QUARNEL ", "VIRTUAL RW-1    ", "1.00");
        // Type byte 0x25 carries a non-zero qualifier above type 5. The scan lists no device for
        // it, nor for the type 0 disk at 0:3:0.
        bus.drives[{0, 1, 0}] = InquiryReply(0x25, "QUARNEL ", "NOT HERE        ", "1.00");
        // Type 4 is listed but marked "(not supported)".
        bus.drives[{0, 2, 0}] = InquiryReply(0x04, "OPTICAL ", "WORM DRIVE      ", "0.9 ");
        bus.drives[{0, 3, 0}] = InquiryReply(0x00, "DISKS   ", "HARD DISK       ", "2.00");
        bus.drives[{1, 5, 1}] = InquiryReply(0x05, "PIONEER ", "DVD-RW  DVR-104 ", "1.20");
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> v;
        for (const auto &l : d.Lines)
            v.push_back(l.first);
        return v;
    }
};

TEST_F(ScanTest, HostAdapterInquiry) {
    t->AdapterCount = 2;
    // Returns the adapter count reported by the layer and stores it in HostAdapterCount.
    EXPECT_EQ(d.Dev.GetHostAdapterInfo(0), 2);
    EXPECT_EQ(d.Dev.HostAdapterCount, 2);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"GetHostAdapterInfo result - 2"}));
    t->HaInquiryFails = true;
    // A failed adapter inquiry returns 255, sets the count to -1, and logs a line whose second
    // value is 1.
    EXPECT_EQ(d.Dev.GetHostAdapterInfo(1), 255);
    EXPECT_EQ(d.Dev.HostAdapterCount, -1);
    EXPECT_EQ(d.Lines.back().first, "GetHostAdapterInfo result - 255");
    EXPECT_EQ(d.Lines.back().second, 1);
}

TEST_F(ScanTest, DeviceStrings) {
    t->AdapterCount = 2;
    d.Dev.GetHostAdapterInfo(0);
    // A prior address and error text are set, so the test can see that the scan puts the address
    // back and clears LastError.
    d.Dev.HaId = 7;
    d.Dev.Target = 6;
    d.Dev.Lun = 5;
    d.Dev.LastError = "x";
    d.Lines.clear();
    d.Dev.ScanDevices();
    // Each string is adapter:target:lun, then ",?: ", then the raw vendor, product and revision
    // fields run together, e.g. "QUARNEL " + "VIRTUAL RW-1    " + "1.00".
    EXPECT_EQ(d.Dev.Devices,
              (std::vector<std::string>{"0:0:0,?: QUARNEL VIRTUAL RW-1    1.00",
                                        "0:2:0,?: OPTICAL WORM DRIVE      0.9  (not supported)",
                                        "1:5:1,?: PIONEER DVD-RW  DVR-104 1.20"}));
    // For each adapter, the log gives the count, the manager and the trimmed identifier, then one
    // line per device, numbered by its target.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           ">>> SCRIPTED",
                           "GetHostAdapterInfo result - 2",
                           ">>> QUARNEL TEST MGR (VREC 0)",
                           "Device 0 - 0:0:0,?: QUARNEL VIRTUAL RW-1    1.00",
                           "Device 2 - 0:2:0,?: OPTICAL WORM DRIVE      0.9  (not supported)",
                           "GetHostAdapterInfo result - 2",
                           ">>> QUARNEL TEST MGR (VREC 0)",
                           "Device 5 - 1:5:1,?: PIONEER DVD-RW  DVR-104 1.20",
                       }));
    // Every address of both adapters was asked, lun by lun.
    EXPECT_EQ(t->WithOp(0x12).size(), 128u);
    // The 128 INQUIRYs are 64 addresses on each of the two adapters. Afterwards the scan restores
    // the earlier address and leaves LastError empty.
    EXPECT_EQ(d.Dev.HaId, 7);
    EXPECT_EQ(d.Dev.Target, 6);
    EXPECT_EQ(d.Dev.Lun, 5);
    EXPECT_EQ(d.Dev.LastError, "");
}

TEST_F(ScanTest, FailedAdapterInquiryScansNothingAndRestoresTheAddress) {
    t->HaInquiryFails = true;
    // With the adapter inquiry failing, ScanDevices sends no command at all.
    d.Dev.GetHostAdapterInfo(0);
    d.Dev.ScanDevices();
    EXPECT_TRUE(d.Dev.Devices.empty());
    EXPECT_TRUE(t->Log.empty());
    EXPECT_EQ(d.Dev.HaId, 0);
    EXPECT_EQ(d.Dev.Lun, 0);
    // Second round: the address is set to kNoDevice and an empty bus is scanned. This shows the
    // scan restores whatever address was there, not a fixed one.
    d.Dev.HaId = d.Dev.Target = d.Dev.Lun = kNoDevice;
    t->HaInquiryFails = false;
    bus.drives.clear();
    d.Dev.GetHostAdapterInfo(0);
    d.Dev.ScanDevices();
    EXPECT_TRUE(d.Dev.Devices.empty());
    EXPECT_EQ(d.Dev.HaId, kNoDevice);
    EXPECT_EQ(d.Dev.Target, kNoDevice);
    EXPECT_EQ(d.Dev.Lun, kNoDevice);
}

TEST_F(ScanTest, ConstructorScansWhenATransportIsUp) {
    // Built while the fixture's scripted layer is active, so the constructor's own scan finds
    // devices. It selects none, turns debug logging on and marks no erase.
    TSCSIDevice dev;
    EXPECT_EQ(dev.Devices.size(), 2u);
    EXPECT_EQ(dev.HaId, kNoDevice);
    EXPECT_TRUE(dev.DoDebug);
    EXPECT_FALSE(dev.Erasing);
}

TEST_F(ScanTest, InitializeAspiWithoutAnyTransport) {
    // No library in the working directory or on the search path, and no
    // pass-through drive on a build machine: the start-up fails cleanly.
    // (Skipped where a drive or a library is present.)
    UseTransport(nullptr, "");
    // UseTransport(nullptr, "") drops the scripted layer, so InitializeASPI has to look for a real
    // one.
    TTestDevice fresh;
    const bool ok = fresh.Dev.InitializeASPI();
    if (ok) GTEST_SKIP() << "a transport is present here: " << ASPILayerName();
    // The failure is logged last with second value 1, and InitializeError keeps a reason text.
    EXPECT_EQ(fresh.Lines.back().first, "_InitializeASPI failed");
    EXPECT_EQ(fresh.Lines.back().second, 1);
    EXPECT_FALSE(fresh.Dev.ASPIInitialized());
    EXPECT_FALSE(InitializeError().empty());
}

TEST_F(ScanTest, SelectByDeviceString) {
    int changes = 0;
    // The handler checks that it receives the device itself and counts its calls.
    d.Dev.OnDeviceChange = [&](TSCSIDevice *s) {
        EXPECT_EQ(s, &d.Dev);
        ++changes;
    };
    d.Dev.SetDeviceID("0:0:0,?: QUARNEL VIRTUAL RW-1    1.00");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(d.Dev.HaId, 0);
    EXPECT_EQ(d.Dev.DeviceID, "0:0:0,?: QUARNEL VIRTUAL RW-1    1.00");
    EXPECT_EQ(d.Dev.DeviceType, 5);
    // DeviceName joins vendor, product and revision with one space each. "QUARNEL " + " " +
    // "VIRTUAL RW-1    " + " " + "1.00" gives two spaces after QUARNEL and five before 1.00.
    EXPECT_EQ(d.Dev.DeviceName, "QUARNEL  VIRTUAL RW-1     1.00");
    EXPECT_FALSE(d.Dev.LinkSizeQuirk);
    EXPECT_FALSE(d.Dev.UnderrunQuirk);

    // The short form without the name text selects as well; this model sets UnderrunQuirk.
    d.Dev.SetDeviceID("1:5:1");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(d.Dev.HaId, 1);
    EXPECT_EQ(d.Dev.Target, 5);
    EXPECT_EQ(d.Dev.Lun, 1);
    EXPECT_TRUE(d.Dev.UnderrunQuirk);
    EXPECT_EQ(d.Dev.DeviceName, "PIONEER  DVD-RW  DVR-104  1.20");

    // A write-once device can be selected and fires the event.
    d.Dev.SetDeviceID("0:2:0,?: OPTICAL WORM DRIVE      0.9  (not supported)");
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(d.Dev.DeviceType, 4);
}

TEST_F(ScanTest, SelectionEdgeCases) {
    int changes = 0;
    d.Dev.OnDeviceChange = [&](TSCSIDevice *) { ++changes; };
    d.Dev.SetDeviceID("0:0:0");
    d.Lines.clear();

    // An empty ID clears the selection without a log line, leaving DeviceType 0x7F.
    d.Dev.SetDeviceID("");
    EXPECT_TRUE(d.Lines.empty());
    EXPECT_EQ(d.Dev.HaId, kNoDevice);
    EXPECT_EQ(d.Dev.Target, kNoDevice);
    EXPECT_EQ(d.Dev.Lun, kNoDevice);
    EXPECT_EQ(d.Dev.DeviceID, "");
    EXPECT_EQ(d.Dev.DeviceName, "");
    EXPECT_EQ(d.Dev.DeviceType, 0x7F);

    // Text with no digits at the address positions is rejected with one log line whose second
    // value is 0.
    d.Dev.SetDeviceID("abc");
    ASSERT_EQ(d.Lines.size(), 1u);
    EXPECT_EQ(d.Lines[0].first, "INVALID DEVICE ID / NOT A CD OR DVD DRIVE");
    EXPECT_EQ(d.Lines[0].second, 0);

    d.Dev.SetDeviceID("x:0:0,?: whatever");
    EXPECT_EQ(d.Lines.size(), 2u);
    EXPECT_EQ(d.Dev.HaId, kNoDevice);

    // Not a CD/DVD device: the hard disk at 0:3:0, and the 0x25 entry.
    d.Dev.SetDeviceID("0:3:0");
    // A device that answers but is not a CD or DVD type, here type 0, is refused with
    // ERR_INVALIDDEVICE, and the earlier selection is cleared too.
    EXPECT_EQ(d.Lines.back().first, ERR_INVALIDDEVICE);
    EXPECT_EQ(d.Dev.HaId, kNoDevice);
    EXPECT_EQ(d.Dev.DeviceID, "");
    EXPECT_EQ(d.Dev.DeviceName, "");
    EXPECT_EQ(d.Dev.DeviceType, 0x7F);
    d.Dev.SetDeviceID("0:1:0");
    EXPECT_EQ(d.Dev.HaId, kNoDevice);

    // Multi-digit numbers: only the first, third and fifth characters count.
    d.Dev.SetDeviceID("10:0:0,?: X");
    EXPECT_EQ(d.Dev.HaId, kNoDevice); // read as 1:0:: -> ':' is not a digit
    // Only characters 0, 2 and 4 are read, so "0:0:012" is taken as 0:0:0.
    d.Dev.SetDeviceID("0:0:012");
    EXPECT_EQ(d.Dev.Lun, 0); // 0:0:0 selected

    // INQUIRY failing during selection: the name carries the failure text.
    bus.inquiryFails = true;
    const size_t before = d.Lines.size();
    // The failed INQUIRY's sense text becomes DeviceName, the address is cleared, one line is
    // logged, and the change event does not fire.
    d.Dev.SetDeviceID("0:0:0");
    EXPECT_EQ(d.Dev.DeviceName, "NOT READY (LOGICAL UNIT IS IN PROCESS OF BECOMING READY)");
    EXPECT_EQ(d.Dev.HaId, kNoDevice);
    EXPECT_EQ(d.Dev.DeviceID, "");
    EXPECT_EQ(d.Lines.size(), before + 1);
    EXPECT_EQ(changes, 2); // the two good selections only
}

TEST_F(ScanTest, QuirksByProductText) {
    struct Case {
        std::string product;
        bool linkSize, underrun;
    };
    // The link-size match ignores leading spaces ("  CRX175E") but needs the exact inner spacing
    // and a space after the model. The underrun match is anchored at the first character, so "
    // DVD-RW  DVR-104" does not match.
    const Case cases[] = {
        {"CRX175E         ", true, false},  {"  CRX175E       ", true, false},
        {"CD-RW  CRX800E  ", true, false},  {"CD-RW CRX800E   ", false, false},
        {"CRX175E2        ", false, false}, {"DVD-RW  DVR-103 ", false, true},
        {"DVD-RW  DVR-104 ", false, true},  {"DVD-RW  DVR-1040", false, false},
        {" DVD-RW  DVR-104", false, false}, {"DVD-RW  DVR-105 ", false, false},
    };
    for (const auto &c : cases) {
        // The same address gets a new product on each pass, and SetDeviceID reads it anew each
        // time.
        bus.drives[{0, 4, 0}] = InquiryReply(0x05, "MAKER   ", c.product, "1.00");
        d.Dev.SetDeviceID("0:4:0");
        EXPECT_EQ(d.Dev.LinkSizeQuirk, c.linkSize) << c.product;
        EXPECT_EQ(d.Dev.UnderrunQuirk, c.underrun) << c.product;
    }
}

TEST_F(ScanTest, UnderrunQuirkReachesCapabilitiesOnlyLater) {
    // An 8-byte header with the capabilities page at offset 8. Byte 1 is the length after the
    // first two bytes (30 - 2 = 28). Offset 11 sets only the CD-R write bit, and page byte 4 at
    // offset 12 stays zero.
    std::vector<uint8_t> page(30, 0);
    page[1] = 28;
    page[8] = 0x2A;
    page[9] = 20;
    page[11] = 0x01; // writes CD-R, no BUFE
    t->Responder = [this, page](const TSRB_ExecSCSICmd &r) {
        // Only adapter 1 answers MODE SENSE; every other command goes to the bus.
        if (r.CDBByte[0] == 0x5A && r.SRB_HaId == 1) return Ok(page);
        return bus.Answer(r);
    };
    d.Dev.SetDeviceID("0:0:0");
    d.Dev.SetDeviceID("1:5:1"); // the quirky model, after one without it
    EXPECT_TRUE(d.Dev.UnderrunQuirk);
    // Selection sets the flag but does not read capabilities. The bit appears only after
    // GetDeviceCapabilities combines the quirk with the page.
    EXPECT_FALSE(d.Dev.Capabilities.Has(dcUnderrunProtection));
    d.Dev.GetDeviceCapabilities(false);
    EXPECT_TRUE(d.Dev.Capabilities.Has(dcUnderrunProtection));
}

TEST_F(ScanTest, DeviceChangedBlanksControlCharacters) {
    // The vendor holds two control bytes, the product a tab and the revision a newline; each shows
    // as a space in DeviceName.
    auto inq = InquiryReply(0x05, "ACME\x01\x02  ", "WRITER\tONE      ", "1\n00");
    bus.drives[{0, 6, 0}] = inq;
    d.Dev.HaId = 0;
    d.Dev.Target = 6;
    d.Dev.Lun = 0;
    // DeviceChanged reads the address fields set above directly, without the parsing that
    // SetDeviceID does.
    d.Dev.DeviceChanged();
    EXPECT_EQ(d.Dev.DeviceName, "ACME     WRITER ONE       1 00");
    EXPECT_EQ(d.Dev.DeviceType, 5);
}

TEST_F(ScanTest, NoDriveLettersHere) {
    // Drive-letter lookups find nothing here: 0 for the drive letter and 255 for an address.
    EXPECT_EQ(d.Dev.GetDriveLetter(), 0);
    EXPECT_EQ(d.Dev.GetDiskLetter(0, 0, 0), 255);
}

} // namespace
