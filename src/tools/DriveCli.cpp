/*
 * Implements quarnel-drive's front end: Main reads the leading options, finds the subcommand by
 * name in a function-local table, switches to the virtual recorder library when asked, then builds
 * one TNCDBurner and a TDriveContext holding the remaining arguments and runs the command. The
 * built-in drive commands go through DriveArgument, which calls SelectDrive, which in turn starts
 * the transport on first use (guarded by Started) and picks a device string from Dev.Devices.
 * Every error goes through Fail, which prints one prefixed line on Err and returns the status, so
 * a command can return Fail's result directly. RegisterDriveCommand appends to the same static
 * table that Main searches, so registrations must happen before Main runs.
 */
#include "DriveCli.h"

#include "ScsiTransport.h"
#include "SenseText.h"
#include "VirtualRecorderLibrary.h"

#include <cstdio>
#include <ostream>
#include <sstream>

namespace qb::drivecli {

namespace {

// SCSI sense key for UNIT ATTENTION. It is compared with the low four bits of byte 2 of
// fixed-format sense data.
constexpr uint8_t kSenseUnitAttention = 0x06;

bool StartsWith(const std::string &s, const char *prefix) {
    // rfind starting at position 0 can only match at the start, so this is a prefix test that
    // never scans the rest of s.
    return s.rfind(prefix, 0) == 0;
}

// The transport could not reach the drive at all (unplugged, gone).
bool DriveGone(const TSCSIDevice &Dev) {
    // This works only because the transport's LastError text begins with one of these error
    // constants.
    return StartsWith(Dev.LastError, ERR_NODEVICE) ||
           StartsWith(Dev.LastError, ERR_SELECTIONTIMEOUT);
}

// A disc change leaves one UNIT ATTENTION for whoever asks first; that is
// news, not a failure of the command, so the command is asked once more.
template <typename F> bool WithUnitAttentionRetry(TSCSIDevice &Dev, F Command) {
    if (Command()) return true;
    // The sense key is read only after a failure. Any other sense key ends the attempt.
    if ((Dev.SenseData[2] & 0x0F) != kSenseUnitAttention) return false;
    // The command is retried exactly once. A second failure is returned as it is, even if it is
    // another unit attention.
    return Command();
}

const char *DiscStatusName(uint8_t s) {
    static const char *names[] = {"blank", "appendable", "complete", "other"};
    // Masking with 3 keeps any byte within the four names. For example, 5 & 3 = 1 gives
    // "appendable".
    return names[s & 3];
}

const char *SessionStateName(uint8_t s) {
    // The same mask as DiscStatusName. For example, 6 & 3 = 2 gives "damaged".
    static const char *names[] = {"empty", "incomplete", "damaged", "complete"};
    return names[s & 3];
}

std::string Hex4(uint16_t v) {
    char s[8];
    // Four uppercase hex digits and an 'h' always fit in 8 bytes with the NUL, because a uint16_t
    // has at most four hex digits. For example, 0x1A gives "001Ah".
    std::snprintf(s, sizeof s, "%04Xh", v);
    return s;
}

std::string Join(const std::vector<std::string> &v, const char *sep) {
    std::string out;
    for (const std::string &s : v)
        out += (out.empty() ? "" : sep) + s;
    return out;
}

std::string YesNo(bool b) {
    return b ? "yes" : "no";
}

// Takes at most one argument: the drive.
bool DriveArgument(TDriveContext &C, std::string &Drive, int &Code) {
    // More than one argument is a usage error. Code carries the exit status out, so the caller
    // only has to return it.
    if (C.Args.size() > 1) {
        Code = C.Fail(UsageError, "unexpected argument '" + C.Args[1] + "' (try --help)");
        return false;
    }
    // An empty name lets SelectDrive take the only drive, when there is exactly one.
    Drive = C.Args.empty() ? std::string() : C.Args[0];
    Code = C.SelectDrive(Drive);
    return Code == Ok;
}

int CmdDevices(TDriveContext &C) {
    if (!C.Args.empty())
        return C.Fail(UsageError, "unexpected argument '" + C.Args[0] + "' (try --help)");
    // The transport line is printed before the list. With no drives it is still printed, and then
    // the command fails with NoDevice.
    if (!C.StartTransport()) return NoTransport;
    C.Out << "transport: " << ASPILayerName() << '\n';
    for (const std::string &d : C.Dev.Devices)
        C.Out << d << '\n';
    if (C.Dev.Devices.empty())
        return C.Fail(NoDevice, "no CD/DVD drive found through " + ASPILayerName());
    return Ok;
}

int CmdInfo(TDriveContext &C) {
    std::string drive;
    int code = Ok;
    if (!DriveArgument(C, drive, code)) return code;
    TNCDBurner &d = C.Dev;
    std::ostream &o = C.Out;
    o << "transport: " << ASPILayerName() << '\n';
    o << "device: " << d.DeviceID << '\n';
    o << "name: " << d.DeviceName << '\n';

    const TDisc disc = d.GetDiscInformation();
    // A disc that is not ready counts as a lost drive only when the transport error says so.
    // Otherwise the record is printed, with the reason beside "ready: no".
    if (!disc.Ready && DriveGone(d))
        return C.Fail(NoDevice, AddressOf(d.DeviceID) + " stopped answering: " + d.LastError);
    // LastError is copied now, because the later queries below may overwrite it.
    const std::string notReady = disc.Ready ? std::string() : d.LastError;
    o << "disc record:\n";
    o << "  ready: " << YesNo(disc.Ready) << (disc.Ready ? "" : " (" + notReady + ")") << '\n';
    o << "  type name: " << disc.TypeName << '\n';
    o << "  profile: " << Hex4(disc.Profile) << '\n';
    o << "  disc status: " << int{disc.DiscStatus} << " (" << DiscStatusName(disc.DiscStatus)
      << ")\n";
    o << "  last session state: " << int{disc.LastSessionState} << " ("
      << SessionStateName(disc.LastSessionState) << ")\n";
    // States 1 and 2 are "incomplete" and "damaged" in SessionStateName, and both block further
    // writing until the session is closed.
    if (disc.Ready && (disc.LastSessionState == 1 || disc.LastSessionState == 2))
        o << "  note: the last session is unfinished (a burn did not end); no session can be "
             "written until `quarnel-drive close` closes it\n";
    o << "  first session: " << int{disc.FirstSession} << '\n';
    o << "  last session: " << int{disc.LastSession} << '\n';
    o << "  erasable: " << YesNo(disc.Erasable) << '\n';
    o << "  total blocks: " << disc.TotalBlocks << '\n';
    o << "  used blocks: " << disc.UsedBlocks << '\n';
    o << "  block length: " << disc.BlockLength << '\n';

    // The medium type, session count and space are queried only when the disc record says the disc
    // is ready.
    if (disc.Ready) {
        const uint8_t medium = d.DiscType();
        o << "medium: " << DiscTypeString[medium] << " (index " << int{medium} << ")\n";
        o << "sessions: " << d.SessionsOnDisc() << '\n';
        const uint32_t used = d.UsedBlocksOnDisc();
        const uint32_t free = d.FreeBlocksOnDisc();
        const uint32_t total = d.TotalBlocksOnDisc();
        o << "used: " << used << " blocks, " << BlocksToMB(used) << " MB\n";
        o << "free: " << free << " blocks, " << BlocksToMB(free) << " MB\n";
        o << "total: " << total << " blocks, " << BlocksToMB(total) << " MB\n";
    }

    const uint16_t maxWrite = d.MaxWriteSpeed(); // reads the capabilities again
    // Empty capabilities alone are not fatal. They end the command with NoDevice only when the
    // transport reports that the drive is gone.
    if (d.Capabilities.Empty() && DriveGone(d))
        return C.Fail(NoDevice, AddressOf(d.DeviceID) + " stopped answering: " + d.LastError);
    o << "capabilities: " << Join(CapabilityNames(d.Capabilities), ", ") << '\n';
    o << "max speeds: write " << d.DeviceMaxWriteSpeed << "x, read " << d.DeviceMaxReadSpeed
      << "x\n";
    o << "buffer: " << d.DeviceBufferSize << " KiB\n";
    std::string speeds;
    // The list comes from the maximum just read. For example, 8 gives "8x 6x 4x 2x 1x".
    for (uint16_t v : OfferedSpeeds(maxWrite))
        speeds += (speeds.empty() ? "" : " ") + std::to_string(v) + "x";
    o << "speeds offered: " << speeds << '\n';
    return Ok;
}

int CmdReady(TDriveContext &C) {
    std::string drive;
    int code = Ok;
    if (!DriveArgument(C, drive, code)) return code;
    TNCDBurner &d = C.Dev;
    const std::string address = AddressOf(d.DeviceID);
    // Ready maps to Ok. Not ready maps to DriveFailed, which is kept apart from NoDevice (the
    // drive stopped answering) just below.
    if (WithUnitAttentionRetry(d, [&] { return d.TestUnitReady(10000); })) {
        C.Out << address << ": ready\n";
        return Ok;
    }
    if (DriveGone(d)) return C.Fail(NoDevice, address + " stopped answering: " + d.LastError);
    C.Out << address << ": not ready: " << d.LastError << '\n';
    return DriveFailed;
}

int MoveTray(TDriveContext &C, bool Eject) {
    std::string drive;
    int code = Ok;
    if (!DriveArgument(C, drive, code)) return code;
    TNCDBurner &d = C.Dev;
    const std::string address = AddressOf(d.DeviceID);
    const char *what = Eject ? "eject" : "load";
    // LoadMedium(true) opens the tray and LoadMedium(false) closes it, matching the messages
    // below.
    if (WithUnitAttentionRetry(d, [&] { return d.LoadMedium(Eject); })) {
        C.Out << address << ": " << (Eject ? "tray opened" : "tray closed") << '\n';
        return Ok;
    }
    if (DriveGone(d)) return C.Fail(NoDevice, address + " stopped answering: " + d.LastError);
    return C.Fail(DriveFailed, std::string(what) + " on " + address + " failed: " + d.LastError);
}

std::vector<TDriveCommand> &Table() {
    // This vector is built once, on the first call. RegisterDriveCommand pushes onto the same
    // vector, so the built-in commands always come first in the table and in the usage text.
    static std::vector<TDriveCommand> table = {
        {"devices", "", "the device strings of the CD/DVD drives found", CmdDevices},
        {"info", "[DEVICE]", "disc record, medium, sessions, space, capabilities, speeds", CmdInfo},
        {"load", "[DEVICE]", "close the tray", [](TDriveContext &c) { return MoveTray(c, false); }},
        {"eject", "[DEVICE]", "open the tray", [](TDriveContext &c) { return MoveTray(c, true); }},
        {"ready", "[DEVICE]", "whether the drive is ready (exit status 0) or not (1)", CmdReady},
    };
    return table;
}

} // namespace

uint64_t BlocksToMB(uint32_t Blocks) {
    // The count is widened to 64 bits first, because 32-bit block counts times 2048 can overflow
    // 32 bits. For example, 1000 blocks gives 2,048,000 bytes, and 2,048,000 / 1,048,576 truncates
    // to 1.
    return static_cast<uint64_t>(Blocks) * 2048u / 1048576u;
}

std::vector<uint16_t> OfferedSpeeds(uint16_t MaxSpeed) {
    std::vector<uint16_t> v;
    // s is an int, so subtracting 2 cannot wrap around. For example, 48 gives 48, 46, ..., 2; 7
    // gives 7, 5, 3; 0 or 1 adds nothing here.
    for (int s = MaxSpeed; s > 1; s -= 2)
        v.push_back(static_cast<uint16_t>(s));
    // 1x is always last, so the list is never empty.
    v.push_back(1);
    return v;
}

std::vector<std::string> CapabilityNames(const TDeviceCapabilities &Caps) {
    static const std::pair<TScsiDeviceCapabilities, const char *> names[] = {
        {dcReadCDR, "read CD-R"},
        {dcReadCDRW, "read CD-RW"},
        {dcReadMethod2, "read Method 2"},
        {dcReadDVD, "read DVD-ROM"},
        {dcReadDVDR, "read DVD-R"},
        {dcReadDVDRAM, "read DVD-RAM"},
        {dcWriteCDR, "write CD-R"},
        {dcWriteCDRW, "write CD-RW"},
        {dcWriteTest, "test write"},
        {dcWriteDVDR, "write DVD-R"},
        {dcWriteDVDRAM, "write DVD-RAM"},
        {dcWriteISRC, "write ISRC"},
        {dcUnderrunProtection, "underrun protection"},
    };
    std::vector<std::string> out;
    // Names come out in the order of this table, not the order of the set.
    for (const auto &[c, name] : names)
        if (Caps.Has(c)) out.push_back(name);
    // "none" keeps the capabilities line from being empty.
    if (out.empty()) out.push_back("none");
    return out;
}

std::string AddressOf(const std::string &DeviceString) {
    // When there is no comma, find returns npos and substr returns the whole string. For example,
    // "0:1:0,NAME" gives "0:1:0".
    return DeviceString.substr(0, DeviceString.find(','));
}

bool TDriveContext::StartTransport() {
    // Started makes repeated calls free. A failed start is not remembered, so the next call tries
    // again.
    if (Started) return true;
    if (!Dev.InitializeASPI()) {
        const std::string why = InitializeError();
        // An empty reason from InitializeError is shown as "none usable".
        Fail(NoTransport, "no SCSI transport: " + (why.empty() ? std::string("none usable") : why));
        return false;
    }
    Started = true;
    return true;
}

int TDriveContext::SelectDrive(const std::string &Arg) {
    if (!StartTransport()) return NoTransport;
    const std::vector<std::string> &devices = Dev.Devices;
    if (devices.empty()) return Fail(NoDevice, "no CD/DVD drive found through " + ASPILayerName());
    std::string chosen;
    if (Arg.empty()) {
        // With several drives and no name, the command stops with a usage error instead of picking
        // one.
        if (devices.size() > 1)
            return Fail(UsageError, std::to_string(devices.size()) +
                                        " drives found: name one (see quarnel-drive devices)");
        chosen = devices.front();
    } else {
        for (const std::string &d : devices)
            if (d == Arg || AddressOf(d) == Arg) {
                chosen = d;
                break;
            }
        if (chosen.empty())
            return Fail(NoDevice, "no CD/DVD drive '" + Arg + "' through " + ASPILayerName() +
                                      " (see quarnel-drive devices)");
    }
    Dev.SetDeviceID(chosen);
    // An empty DeviceID after SetDeviceID means the selection failed. DeviceName is then shown as
    // the reason, or ERR_INVALIDDEVICE when it is empty.
    if (Dev.DeviceID.empty())
        return Fail(NoDevice,
                    "cannot select " + AddressOf(chosen) + ": " +
                        (Dev.DeviceName.empty() ? std::string(ERR_INVALIDDEVICE) : Dev.DeviceName));
    return Ok;
}

int TDriveContext::Fail(int Code, const std::string &Message) {
    Err << "quarnel-drive: " << Message << '\n';
    return Code;
}

const std::vector<TDriveCommand> &DriveCommands() {
    return Table();
}

bool RegisterDriveCommand(TDriveCommand Command) {
    for (const TDriveCommand &c : Table())
        if (c.Name == Command.Name) return false;
    Table().push_back(std::move(Command));
    return true;
}

std::string Usage() {
    std::ostringstream u;
    u << "usage: quarnel-drive [-v] [--virtual] COMMAND [ARGS]\n\n"
         "Describes and moves CD/DVD recorders through the program's SCSI layer.\n\n"
         "Commands:\n";
    for (const TDriveCommand &c : DriveCommands()) {
        std::string head = "  " + c.Name + (c.Synopsis.empty() ? "" : " " + c.Synopsis);
        // Name and synopsis are padded to column 26 so the summaries line up. For example, "  info
        // [DEVICE]" (15 characters) gets 11 spaces.
        if (head.size() < 26) {
            head.resize(26, ' ');
            u << head << c.Summary << '\n';
        } else {
            // A long synopsis gets its own line.
            u << head << '\n' << std::string(26, ' ') << c.Summary << '\n';
        }
    }
    u << "\n"
         "DEVICE is a device string as `devices` prints it, or its adapter:target:lun\n"
         "prefix (0:1:0); it may be left out when there is exactly one drive (burn,\n"
         "close, sessions, extract, erase, verify and rebuild-history always name\n"
         "it).\n\n"
         "Options:\n"
         "  -v, --verbose            the device layer's diagnostic lines on stderr\n"
         "      --virtual            the virtual drives: the recorder library that came\n"
         "                           with this program (sets $QUARNELBURN_ASPI)\n"
         "  -h, --help               this text\n\n"
         "Transport: ./libwnaspi32.so, else the library at $QUARNELBURN_ASPI, else\n"
         "libwnaspi32.so on the loader's search path, else the SG_IO pass-through layer\n"
         "over /dev/sr0... (read and write access needed). The project's\n"
         "libwnaspi32.so fronts the virtual drives of $QUARNELBURN_VDRIVE.\n\n"
         "Exit status:\n"
         "  0  done (ready: the drive is ready)\n"
         "  1  the drive refused or failed the command (ready: not ready); burn: also\n"
         "     a session written with entries left out (listed on stderr), as\n"
         "     quarnel-mkiso reports an image written with omissions\n"
         "  2  wrong command line\n"
         "  3  no transport: neither the library nor any /dev/sr device could be used\n"
         "  4  no such drive, not a CD/DVD drive, or the drive stopped answering\n"
         "  5  verify: a file differs from its checksum or cannot be read, or a\n"
         "     session's directory or catalog cannot be read (all named on stdout)\n"
         "  6  verify, rebuild-history: no disc in the drive, or no session on it\n"
         "  7  rebuild-history: the history database cannot be opened or written\n";
    return u.str();
}

int Main(const std::vector<std::string> &Args, std::ostream &Out, std::ostream &Err) {
    bool verbose = false;
    bool virtualDrives = false;
    size_t i = 0;
    // Option parsing stops at the first argument that is empty or does not start with '-'. Options
    // after the command name go to the command.
    for (; i < Args.size() && !Args[i].empty() && Args[i][0] == '-'; ++i) {
        // Help returns at once, so later arguments are never checked.
        if (Args[i] == "-h" || Args[i] == "--help") {
            Out << Usage();
            return Ok;
        }
        if (Args[i] == "-v" || Args[i] == "--verbose") {
            verbose = true;
            continue;
        }
        if (Args[i] == "--virtual") {
            virtualDrives = true;
            continue;
        }
        Err << "quarnel-drive: unknown option '" << Args[i] << "' (try --help)\n";
        return UsageError;
    }
    if (i == Args.size()) {
        Err << "quarnel-drive: no command (try --help)\n";
        return UsageError;
    }
    const std::string &name = Args[i];
    if (name == "help") {
        Out << Usage();
        return Ok;
    }
    const TDriveCommand *command = nullptr;
    for (const TDriveCommand &c : DriveCommands())
        if (c.Name == name) command = &c;
    if (!command) {
        Err << "quarnel-drive: unknown command '" << name << "' (try --help)\n";
        return UsageError;
    }

    // The library switch happens only after the command name is known to be valid, so usage errors
    // never depend on the library.
    if (virtualDrives) {
        std::string error;
        if (!UseVirtualRecorder(error)) {
            Err << "quarnel-drive: " << error << '\n';
            return NoTransport;
        }
    }

    TNCDBurner dev;
    // The callback captures Err by reference. That is sound because dev is local and lives only
    // until Run returns.
    if (verbose)
        dev.OnDebugMessage = [&Err](TSCSIDevice *, const std::string &Line, int) {
            Err << Line << '\n';
        };
    TDriveContext context{
        dev, std::vector<std::string>(Args.begin() + static_cast<long>(i) + 1, Args.end()), Out,
        Err};
    return command->Run(context);
}

} // namespace qb::drivecli
