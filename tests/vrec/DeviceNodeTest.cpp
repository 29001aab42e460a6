// A virtual drive as /dev/srN: the kernel drivers' habits at open, the
// CD-ROM and SG requests, and the block device, in-process.
#include "DeviceNode.h"
#include "VrecTestSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qb::vrec;
using namespace qb::vrec::test;

namespace {

class Node : public RecorderTest {
protected:
    Node() : node_(vr_, "0", 0) { vr_.setTimeScale(0); }

    // One closed session of `blocks` track-at-once blocks; returns where it starts.
    uint32_t burnSession(uint16_t blocks) {
        EXPECT_GOOD(setWriteParameters(1, true));
        const uint32_t nwa = nextWritableAddress();
        for (uint16_t at = 0; at < blocks; at += 30)
            EXPECT_GOOD(write(nwa + at, std::min<uint16_t>(30, blocks - at)));
        EXPECT_GOOD(synchronizeCache());
        EXPECT_GOOD(closeSession());
        return nwa;
    }

    DeviceNode node_;
};

TEST_F(Node, OpeningTakesThePendingUnitAttention) {
    vr_.insert(drive_, MediumKind::CdR);
    ASSERT_EQ(node_.open(O_RDWR | O_NONBLOCK), 0);
    // The program's first command finds the drive ready.
    EXPECT_GOOD(none({0x00, 0, 0, 0, 0, 0}));
}

TEST_F(Node, OpeningForDataWantsADiscWithATableOfContents) {
    insert(MediumKind::CdR);
    EXPECT_EQ(node_.open(O_RDONLY), -ENOMEDIUM); // blank
    EXPECT_EQ(node_.open(O_RDONLY | O_NONBLOCK), 0);
    node_.close();
    burnSession(300);
    ASSERT_EQ(node_.open(O_RDONLY), 0);
    // The door stays locked while the node is open for data.
    EXPECT_TRUE(vr_.status(drive_).info.removalPrevented);
    node_.close();
    EXPECT_FALSE(vr_.status(drive_).info.removalPrevented);
    EXPECT_EQ(node_.open(O_RDWR), -EROFS); // a CD-R takes no block writes

    // An open tray is closed by the open.
    vr_.eject(drive_);
    ASSERT_EQ(node_.open(O_RDONLY), 0);
    EXPECT_FALSE(vr_.status(drive_).info.trayOpen);
    node_.close();

    insert(MediumKind::DvdRam);
    EXPECT_EQ(node_.open(O_RDWR), 0);
    node_.close();
}

TEST_F(Node, TheLastCloseOfAnyOpenUnlocksTheDoor) {
    insert(MediumKind::CdR);
    // Burning programs open without O_NONBLOCK's media check and lock the door themselves.
    ASSERT_EQ(node_.open(O_RDWR | O_NONBLOCK), 0);
    ASSERT_EQ(node_.open(O_RDONLY | O_NONBLOCK), 0);
    ASSERT_GOOD(node_.command({0x1E, 0, 0, 0, 1, 0}));
    node_.close();
    EXPECT_TRUE(vr_.status(drive_).info.removalPrevented); // one open is left
    node_.close();
    EXPECT_FALSE(vr_.status(drive_).info.removalPrevented);

    // CDROM_LOCKDOOR keeps the door locked past the last close, as the driver does.
    ASSERT_EQ(node_.open(O_RDONLY | O_NONBLOCK), 0);
    ASSERT_EQ(node_.ioctl(CDROM_LOCKDOOR, reinterpret_cast<void *>(1)), 0);
    node_.close();
    EXPECT_TRUE(vr_.status(drive_).info.removalPrevented);
}

// A process that ends without closing the device (killed, _exit) had its
// last release then: the next open of the device, or a look at its opens,
// finds the door it left locked and unlocks it, unless another living
// process still has the device open.
TEST_F(Node, AProcessThatEndedWithoutClosingHadItsLastRelease) {
    insert(MediumKind::CdR);
    auto lockAndEnd = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            DeviceNode n(vr_, drive_, 0);
            const bool locked =
                n.open(O_RDWR | O_NONBLOCK) == 0 && n.command({0x1E, 0, 0, 0, 1, 0}).ok();
            _exit(locked ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(vr_.status(drive_).info.removalPrevented);
    };

    lockAndEnd();
    ASSERT_EQ(node_.open(O_RDONLY | O_NONBLOCK), 0);
    EXPECT_FALSE(vr_.status(drive_).info.removalPrevented);
    node_.close();

    lockAndEnd();
    EXPECT_TRUE(node_.releaseEndedOpens());
    EXPECT_FALSE(vr_.status(drive_).info.removalPrevented);
    EXPECT_FALSE(node_.releaseEndedOpens()); // nothing left to release

    // While this process has the device open, the ended one's open was not the last.
    ASSERT_EQ(node_.open(O_RDONLY | O_NONBLOCK), 0);
    lockAndEnd();
    DeviceNode other(vr_, drive_, 0);
    EXPECT_FALSE(other.releaseEndedOpens());
    EXPECT_TRUE(vr_.status(drive_).info.removalPrevented);
    node_.close();
    EXPECT_FALSE(vr_.status(drive_).info.removalPrevented);
}

TEST_F(Node, ALostDriveHasNoNode) {
    vr_.applyFaults(drive_, {"lose-drive"});
    // It goes with the open's TEST UNIT READY; then the node is gone.
    EXPECT_EQ(node_.open(O_RDONLY | O_NONBLOCK), -ENXIO);
    EXPECT_FALSE(node_.present());
    EXPECT_EQ(node_.open(O_RDONLY | O_NONBLOCK), -ENOENT);
}

TEST_F(Node, DriveStatusFollowsTrayAndDisc) {
    insert(MediumKind::CdRw);
    EXPECT_EQ(node_.ioctl(CDROM_DRIVE_STATUS, nullptr), CDS_DISC_OK);
    EXPECT_EQ(node_.ioctl(CDROM_DISC_STATUS, nullptr), CDS_NO_INFO); // blank
    ASSERT_EQ(node_.ioctl(CDROMEJECT, nullptr), 0);
    EXPECT_EQ(node_.ioctl(CDROM_DRIVE_STATUS, nullptr), CDS_TRAY_OPEN);
    ASSERT_EQ(node_.ioctl(CDROMCLOSETRAY, nullptr), 0);
    EXPECT_EQ(node_.ioctl(CDROM_DRIVE_STATUS, nullptr), CDS_DISC_OK);
    // The door lock is the drive's: eject is refused while it holds...
    ASSERT_EQ(node_.ioctl(CDROM_LOCKDOOR, reinterpret_cast<void *>(1)), 0);
    EXPECT_TRUE(vr_.status(drive_).info.removalPrevented);
    // ...but CDROMEJECT lifts it first, as the driver does.
    EXPECT_EQ(node_.ioctl(CDROMEJECT, nullptr), 0);
    EXPECT_TRUE(vr_.status(drive_).info.trayOpen);

    const int caps = node_.ioctl(CDROM_GET_CAPABILITY, nullptr);
    for (int bit : {CDC_CD_R, CDC_CD_RW, CDC_DVD, CDC_DVD_R, CDC_DVD_RAM, CDC_GENERIC_PACKET})
        EXPECT_TRUE(caps & bit) << std::hex << bit;
    EXPECT_EQ(node_.ioctl(0x5401 /* TCGETS */, nullptr), -ENOTTY);
}

TEST_F(Node, TheBlockDeviceReadsWhatIsRecorded) {
    insert(MediumKind::CdR);
    burnSession(300); // 300 blocks and the 2 run-out blocks
    uint64_t size = 0;
    ASSERT_EQ(node_.ioctl(BLKGETSIZE64, &size), 0);
    EXPECT_EQ(size, 302u * 2048);
    int sectorSize = 0;
    ASSERT_EQ(node_.ioctl(BLKSSZGET, &sectorSize), 0);
    EXPECT_EQ(sectorSize, 2048);

    // Unaligned, across blocks.
    Bytes got(3000);
    ASSERT_EQ(node_.pread(got.data(), got.size(), 100 * 2048 + 1000), 3000);
    const Bytes expected = pattern(100, 3);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + 1000));
    // The run-out blocks don't decode; past the end there is nothing.
    EXPECT_EQ(node_.pread(got.data(), 2048, 300 * 2048), -EIO);
    EXPECT_EQ(node_.pread(got.data(), 2048, size), 0);
    // A read reaching into them returns what could be read.
    EXPECT_EQ(node_.pread(got.data(), 3000, 299 * 2048), 2048);
}

TEST_F(Node, SgIoCarriesStatusSenseAndResidual) {
    insert(MediumKind::CdR);
    burnSession(40);
    uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 100, 0, 0, 1, 0}; // READ (10) of block 100: past the end
    uint8_t data[2048] = {}, sense[32] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.cmdp = cdb;
    h.cmd_len = sizeof cdb;
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.dxferp = data;
    h.dxfer_len = sizeof data;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    ASSERT_EQ(node_.ioctl(SG_IO, &h), 0);
    EXPECT_EQ(h.status, 0x02);
    EXPECT_EQ(h.masked_status, 0x01);
    EXPECT_EQ(h.driver_status, 0x08);
    EXPECT_EQ(h.sb_len_wr, 18);
    EXPECT_EQ(sense[2] & 0x0F, 0x05);
    EXPECT_EQ(sense[12], 0x21);
    EXPECT_EQ(h.info & SG_INFO_OK_MASK, SG_INFO_CHECK);
    EXPECT_EQ(h.resid, 2048);

    cdb[5] = 10; // block 10: there
    ASSERT_EQ(node_.ioctl(SG_IO, &h), 0);
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.resid, 0);
    EXPECT_EQ(h.info & SG_INFO_OK_MASK, SG_INFO_OK);
    EXPECT_EQ(data[0], 10);

    int version = 0;
    ASSERT_EQ(node_.ioctl(SG_GET_VERSION_NUM, &version), 0);
    EXPECT_GE(version, 30000);
    h.interface_id = 'Q';
    EXPECT_EQ(node_.ioctl(SG_IO, &h), -ENOSYS);
}

TEST_F(Node, MultiSessionAndTocRequestsDescribeTheDisc) {
    insert(MediumKind::CdR);
    burnSession(300);
    const uint32_t second = burnSession(200);
    cdrom_multisession ms{};
    ms.addr_format = CDROM_LBA;
    ASSERT_EQ(node_.ioctl(CDROMMULTISESSION, &ms), 0);
    EXPECT_EQ(ms.addr.lba, static_cast<int>(second));
    EXPECT_EQ(ms.xa_flag, 1);

    cdrom_tochdr hdr{};
    ASSERT_EQ(node_.ioctl(CDROMREADTOCHDR, &hdr), 0);
    EXPECT_EQ(hdr.cdth_trk0, 1);
    EXPECT_EQ(hdr.cdth_trk1, 2);
    cdrom_tocentry e{};
    e.cdte_track = 2;
    e.cdte_format = CDROM_LBA;
    ASSERT_EQ(node_.ioctl(CDROMREADTOCENTRY, &e), 0);
    EXPECT_EQ(e.cdte_addr.lba, static_cast<int>(second));
    EXPECT_EQ(e.cdte_ctrl, 4); // data track
}

} // namespace
