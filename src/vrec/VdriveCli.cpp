/*
 * Runs the quarnel-vdrive command line. runVdriveCli hands the arguments to run, which strips
 * leading --store options, checks the command against a fixed list, opens a VirtualRecorder on the
 * store and dispatches to printing helpers or recorder calls. A UsageError ends with status 2 and
 * any other exception with status 1. The exec command builds an ExecPlan of device mappings, store
 * path and preload library, flushes the recorder, then replaces the process with the given program
 * through execvp, coming back only to exit on failure.
 */
#include "VdriveCli.h"

#include "DeviceNode.h"

#include "VirtualRecorder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <unistd.h>

namespace qb::vrec {

namespace {

// Printed as is for --help, -h and help.
const char *kUsage =
    R"(usage: quarnel-vdrive [--store DIR] COMMAND [ARGS]

Manages the virtual CD/DVD/BD recorders and their discs.

Commands:
  list                      drives, trays and loaded media
  status DRIVE              medium, sessions and tracks, free blocks, disc status, faults
  insert DRIVE MEDIUM       put a new blank disc in (tray closed afterwards)
         MEDIUM: cd-r, cd-rw, dvd-r, dvd-rw, dvd-rw-ro, dvd+rw, dvd-ram,
                 dvd+r, dvd+r-dl, dvd-r-dl, bd-r, bd-re
         --minutes 74|80    CD length (default 80)
         --blocks N         a smaller disc than the real size
  eject DRIVE               open the tray (refused while removal is prevented)
  load DRIVE                close the tray
  image DRIVE FILE          the written disc as one image, every sector at its address
  fault DRIVE WHAT          arm a fault; WHAT is one of
         not-ready N        the next N writes answer NOT READY 04/08
         busy N             the next N writes answer BUSY
         write-error LBA    the next write covering LBA fails with MEDIUM ERROR 0C/00
         close-in-progress N  the next N session closes answer NOT READY 04/07
         refuse-blank [N]   the next N (1) BLANK / FORMAT UNIT fail with 51/00
         lose-disc [AFTER]  the disc vanishes after AFTER (0) more commands
         lose-drive [AFTER] the drive vanishes after AFTER (0) more commands
         read-error LBA[+COUNT]
                            COUNT (1) sectors from LBA cannot be read: READs
                            covering them fail with MEDIUM ERROR 03/11/00
         read-corrupt LBA[+COUNT]
                            COUNT (1) sectors from LBA read back with their
                            first byte inverted, without an error
                            (read damage stays until clear; up to 64 ranges)
         clear              disarm everything, bring a lost drive back
  time-scale [X]            show or set the duration scale (1 = real time)
  reset                     remove every drive and disc, recreate the default drive
  exec [-d /dev/srN=DRIVE]... -- COMMAND [ARGS]
                            run COMMAND with the drives as device nodes /dev/srN
                            (without -d: every drive, in the order of list, from
                            /dev/sr0 on); its exit status is the command's

DRIVE is a drive name (see list) or its adapter:target:lun address.
The store is $QUARNELBURN_VDRIVE, else vdrive/ in the program folder.
)";

// The file preloadLibrary() looks for.
constexpr const char *kPreloadName = "libquarnel-vdrive-preload.so";

// A separate type so that runVdriveCli can answer usage mistakes with exit status 2 instead of 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "?" only for a value outside the enumeration.
const char *statusText(DiscStatus s) {
    switch (s) {
    case DiscStatus::Blank:
        return "blank";
    case DiscStatus::Appendable:
        return "appendable";
    case DiscStatus::Complete:
        return "complete";
    }
    return "?";
}

const char *sessionStateText(SessionState s) {
    switch (s) {
    case SessionState::Empty:
        return "empty";
    case SessionState::Incomplete:
        return "incomplete";
    case SessionState::Complete:
        return "complete";
    }
    return "?";
}

// Base 0 accepts decimal, 0x hex and leading-0 octal: "0x20" gives 32. Trailing text ("12k": 2 of
// 3 characters used), values above 32 bits and a leading '-' (which stoul would wrap around) are
// rejected.
uint32_t parseNumber(const std::string &text, const std::string &what) {
    try {
        std::size_t used = 0;
        unsigned long v = std::stoul(text, &used, 0);
        if (used != text.size() || v > 0xFFFFFFFFul || text[0] == '-')
            throw std::out_of_range(what);
        return static_cast<uint32_t>(v);
    } catch (const std::exception &) {
        throw UsageError(what + ": not a number: '" + text + "'");
    }
}

// Exactly n words, the command counted: with too many, a[n] is the first unexpected one.
void need(const std::vector<std::string> &a, std::size_t n, const std::string &usage) {
    if (a.size() < n) throw UsageError("missing argument; usage: quarnel-vdrive " + usage);
    if (a.size() > n)
        throw UsageError("unexpected argument '" + a[n] + "'; usage: quarnel-vdrive " + usage);
}

// One line per drive, the name padded to 6 columns and the address to 8.
void printList(VirtualRecorder &vr, std::ostream &out) {
    for (const DriveInfo &d : vr.drives()) {
        out << std::left << std::setw(6) << d.name << ' ' << std::setw(8)
            << addressText(d.config.address) << ' ' << d.config.vendor << ' ' << d.config.product
            << ' ' << d.config.revision << "  ";
        // A lost drive shows no tray or medium.
        if (d.lost)
            out << "lost";
        else
            out << "tray " << (d.trayOpen ? "open" : "closed") << ", "
                << (d.medium ? std::string(mediumName(*d.medium)) : "no disc")
                << (d.removalPrevented ? ", locked" : "");
        out << '\n';
    }
}

void printStatus(VirtualRecorder &vr, const std::string &drive, std::ostream &out) {
    const DriveStatus s = vr.status(drive);
    const DriveConfig &c = s.info.config;
    out << "drive " << s.info.name << " (" << addressText(c.address) << ") " << c.vendor << ' '
        << c.product << ' ' << c.revision << '\n';
    if (s.info.lost)
        out << "state: lost (every command fails until 'fault " << s.info.name << " clear')\n";
    out << "tray: " << (s.state.trayOpen ? "open" : "closed") << ", removal "
        << (s.state.preventRemoval ? "prevented" : "allowed") << '\n';
    if (!s.disc) {
        out << "medium: none\n";
    } else {
        const Disc &d = *s.disc;
        // The profile is shown as four hex digits with a trailing h, e.g. 0x1A as "001ah"; hex and
        // the '0' fill are reset afterwards so later numbers print in plain decimal.
        out << "medium: " << mediumName(d.kind()) << " (" << profileName(d.figures().profile)
            << ", profile " << std::hex << std::setw(4) << std::setfill('0') << std::right
            << d.figures().profile << std::dec << std::setfill(' ') << "h)";
        if (d.isCd()) out << ", " << (d.cdLength() == CdLength::Min80 ? 80 : 74) << " min";
        out << ", capacity " << d.capacity() << " blocks";
        if (d.spareBlocks()) out << ", spare areas " << d.spareBlocks() << " blocks";
        if (d.pseudoOverwrite()) out << ", pseudo-overwrite";
        if (d.figures().layers > 1)
            out << ", layer 0 " << d.layer0Blocks() << " blocks"
                << (d.layerBreakSet() ? " (set)" : "");
        out << '\n';
        out << "disc status: " << statusText(d.status())
            << ", last session: " << sessionStateText(d.lastSessionState())
            << ", erasable: " << (d.figures().erasable ? "yes" : "no");
        // The formatted flag is shown only where it applies: overwritable media and BDs.
        if (d.overwritable() || d.isBd()) out << ", formatted: " << (d.formatted() ? "yes" : "no");
        out << '\n';
        // Sequential media list sessions and tracks; overwritable media only report how far they
        // have been written.
        if (!d.overwritable()) {
            // The last track's session beyond the closed count is the open one: 1 closed session
            // and a last track in session 2 print "1 closed, 1 open".
            const int last = d.tracks().empty() ? 0 : d.tracks().back().session;
            out << "sessions: " << d.closedSessions() << " closed"
                << (last > d.closedSessions() ? ", 1 open" : "") << '\n';
            for (int sn = 1; sn <= last; ++sn)
                out << "  session " << sn << ": start " << d.sessionStart(sn) << ", end "
                    << d.sessionEnd(sn) << (sn > d.closedSessions() ? " (open)" : "") << '\n';
            for (const Track &t : d.tracks())
                out << "  track " << t.number << ": session " << t.session << ", start " << t.start
                    << ", size " << t.size << " (" << t.recorded << " recorded)"
                    << (t.closed ? ", closed" : ", open") << '\n';
            // A zero invisible track number is shown as a closed disc with no free blocks.
            if (d.invisibleTrackNumber())
                out << "next writable address: " << d.nextWritableAddress()
                    << ", free blocks: " << d.freeBlocks() << '\n';
            else
                out << "free blocks: 0 (disc closed)\n";
        } else {
            out << "written up to block " << d.highWater() << '\n';
        }
    }
    if (s.progress)
        out << "operation: running, " << (s.progress.value() * 100 / 65536) << "% done\n";
    // Each armed fault is described on its own line.
    const auto faults = s.state.faults.describe();
    if (faults.empty()) out << "faults: none\n";
    for (const std::string &f : faults)
        out << "fault " << f << '\n';
}

// The preload library: $QB_VDRIVE_PRELOAD, else beside this program, else in
// ../lib/quarnelburn/ from it.
std::filesystem::path preloadLibrary() {
    // A non-empty QB_VDRIVE_PRELOAD is taken without checking that the file exists.
    if (const char *v = std::getenv("QB_VDRIVE_PRELOAD"); v && *v) return v;
    std::error_code ec;
    // The program's own path; when it cannot be read, only the final error remains.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path dir = self.parent_path();
        // Beside the program first, then ../lib/quarnelburn/ from it.
        for (const auto &candidate :
             {dir / kPreloadName, dir.parent_path() / "lib" / "quarnelburn" / kPreloadName})
            if (std::filesystem::exists(candidate)) return candidate;
    }
    throw VrecError(std::string("cannot find ") + kPreloadName + " beside quarnel-vdrive");
}

// a[0] is "exec": options are read from a[1] up to "--" or the first word not starting with '-',
// and the rest is the command.
ExecPlan planExec(VirtualRecorder &vr, const std::vector<std::string> &a) {
    ExecPlan plan;
    std::size_t i = 1;
    std::vector<std::pair<std::string, std::string>> devices;
    for (; i < a.size() && a[i] != "--"; ++i) {
        std::string mapping;
        // Both "-d /dev/sr1=DRIVE" and "-d/dev/sr1=DRIVE" are taken.
        if (a[i] == "-d") {
            if (i + 1 >= a.size()) throw UsageError("-d needs /dev/srN=DRIVE");
            mapping = a[++i];
        } else if (a[i].rfind("-d", 0) == 0) {
            mapping = a[i].substr(2);
        } else if (a[i].empty() || a[i][0] == '-') {
            throw UsageError("unknown option '" + a[i] +
                             "' (exec [-d /dev/srN=DRIVE]... -- COMMAND)");
        } else {
            break; // the command, without "--"
        }
        const std::size_t eq = mapping.find('=');
        // Needs a path starting with '/', an '=' and a drive after it, and no comma, since the
        // mappings are later joined with commas: "/dev/sr1=dvd" passes, "sr1=dvd" does not.
        if (eq == std::string::npos || eq == 0 || eq + 1 == mapping.size() || mapping[0] != '/' ||
            mapping.find(',') != std::string::npos)
            throw UsageError("-d wants /dev/srN=DRIVE, not '" + mapping + "'");
        const std::string path = mapping.substr(0, eq);
        // The name findDrive() resolves is kept, not the text given.
        const auto drive = vr.findDrive(mapping.substr(eq + 1));
        if (!drive)
            throw VrecError("no drive '" + mapping.substr(eq + 1) +
                            "' (see 'quarnel-vdrive list')");
        // The same path twice is refused; one drive under two paths is not.
        for (const auto &d : devices)
            if (d.first == path) throw UsageError(path + " is given twice");
        devices.emplace_back(path, *drive);
    }
    if (i < a.size() && a[i] == "--") ++i;
    if (i >= a.size()) throw UsageError("exec: no command to run");
    plan.argv.assign(a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    // Without -d every drive is mapped in the order of drives(), from /dev/sr0 on.
    if (devices.empty()) {
        int n = 0;
        for (const DriveInfo &d : vr.drives())
            devices.emplace_back("/dev/sr" + std::to_string(n++), d.name);
    }
    // E.g. "/dev/sr0=a,/dev/sr1=b".
    for (const auto &[path, drive] : devices)
        plan.devices += (plan.devices.empty() ? "" : ",") + path + "=" + drive;
    // Absolute, so the store stays found if the program changes its working folder.
    plan.store = std::filesystem::absolute(vr.store().root()).string();
    plan.preload = preloadLibrary().string();
    return plan;
}

[[noreturn]] void runPlan(const ExecPlan &plan, std::ostream &out, std::ostream &err) {
    // Buffered output would be lost when execvp replaces the process.
    out.flush();
    ::setenv("QUARNELBURN_VDRIVE", plan.store.c_str(), 1);
    ::setenv("QB_VDRIVE_DEVICES", plan.devices.c_str(), 1);
    // After any library already preloaded (a sanitizer runtime must stay first).
    std::string preload = plan.preload;
    if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
        preload = std::string(old) + ":" + preload;
    ::setenv("LD_PRELOAD", preload.c_str(), 1);
    // The pointers point into plan.argv's strings, which outlive the call.
    std::vector<char *> argv;
    for (const std::string &s : plan.argv)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    const int e = errno;
    err << "quarnel-vdrive: cannot run " << plan.argv[0] << ": " << std::strerror(e) << std::endl;
    // 127 when the program is not found, 126 for any other failure, as shells report them; _Exit
    // runs no destructors or atexit handlers.
    std::_Exit(e == ENOENT ? 127 : 126);
}

int run(const std::vector<std::string> &argsIn, std::ostream &out, std::ostream &err) {
    std::vector<std::string> a = argsIn;
    std::filesystem::path store = DriveStore::defaultPath();
    // Several --store options may be given; the last one wins.
    while (!a.empty() && a[0] == "--store") {
        if (a.size() < 2) throw UsageError("--store needs a folder");
        store = a[1];
        a.erase(a.begin(), a.begin() + 2);
    }
    if (a.empty()) throw UsageError("no command (try --help)");
    const std::string command = a[0];
    // Help needs no store, so it is answered before one is opened.
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return 0;
    }
    // An unknown command is refused before any VirtualRecorder is opened on the store.
    static const std::string known[] = {"list",  "status", "insert",     "eject", "load",
                                        "image", "fault",  "time-scale", "reset", "exec"};
    if (std::find(std::begin(known), std::end(known), command) == std::end(known))
        throw UsageError("unknown command '" + command + "' (try --help)");

    VirtualRecorder vr(store);
    // Only for commands whose second word is a drive; an unknown name is skipped here and left to
    // the command to report.
    if (a.size() >= 2 && command != "list" && command != "time-scale" && command != "reset" &&
        command != "exec")
        if (const auto name = vr.findDrive(a[1])) {
            // A program that ended without closing the drive's device node
            // (killed) had its last release then, as under the kernel's
            // driver: the door it left locked is free before anything else.
            DeviceNode(vr, *name, 0).releaseEndedOpens();
        }
    if (command == "list") {
        need(a, 1, "list");
        printList(vr, out);
    } else if (command == "status") {
        need(a, 2, "status DRIVE");
        printStatus(vr, a[1], out);
    } else if (command == "insert") {
        if (a.size() < 3)
            throw UsageError("missing argument; usage: quarnel-vdrive insert DRIVE MEDIUM "
                             "[--minutes 74|80] [--blocks N]");
        auto kind = mediumFromName(a[2]);
        if (!kind)
            throw UsageError("unknown medium '" + a[2] +
                             "' (cd-r, cd-rw, dvd-r, dvd-rw, dvd-rw-ro, dvd+rw, dvd-ram)");
        InsertOptions o;
        // Each option takes one value, skipped by the ++i at the end of the loop.
        for (std::size_t i = 3; i < a.size(); ++i) {
            if (a[i] != "--minutes" && a[i] != "--blocks")
                throw UsageError("unknown option '" + a[i] + "'");
            if (i + 1 >= a.size()) throw UsageError(a[i] + " needs a value");
            const uint32_t v = parseNumber(a[i + 1], a[i]);
            if (a[i] == "--minutes") {
                // The CD length is checked against the medium, and only 74 or 80 are accepted.
                if (!isCd(*kind)) throw UsageError("--minutes is for CDs only");
                if (v != 74 && v != 80) throw UsageError("--minutes: 74 or 80, not " + a[i + 1]);
                o.cdLength = v == 74 ? CdLength::Min74 : CdLength::Min80;
            } else {
                // A zero size is refused; a larger value is left to insert() to judge.
                if (v == 0) throw UsageError("--blocks: must be more than 0");
                o.blocks = v;
            }
            ++i;
        }
        vr.insert(a[1], *kind, o);
        // Prints the name the drive resolves to, also when an address was given.
        out << "drive " << *vr.findDrive(a[1]) << ": blank " << a[2] << " inserted\n";
    } else if (command == "eject") {
        need(a, 2, "eject DRIVE");
        vr.eject(a[1]);
    } else if (command == "load") {
        need(a, 2, "load DRIVE");
        vr.load(a[1]);
    } else if (command == "image") {
        need(a, 3, "image DRIVE FILE");
        // writeImage() reports how many blocks the image holds.
        const uint32_t blocks = vr.writeImage(a[1], a[2]);
        out << a[2] << ": " << blocks << " blocks\n";
    } else if (command == "fault") {
        if (a.size() < 3)
            throw UsageError(
                "missing argument; usage: quarnel-vdrive fault DRIVE WHAT [N|LBA[+COUNT]]");
        // Every word after the drive is handed to applyFaults() as the fault to arm.
        vr.applyFaults(a[1], std::vector<std::string>(a.begin() + 2, a.end()));
    } else if (command == "time-scale") {
        if (a.size() > 2) throw UsageError("unexpected argument '" + a[2] + "'");
        if (a.size() == 2) {
            // Without an argument the current scale is printed; with one it must be a whole number
            // text of 0 or more, 0 included.
            double v = 0;
            try {
                std::size_t used = 0;
                v = std::stod(a[1], &used);
                if (used != a[1].size() || v < 0) throw std::out_of_range("scale");
            } catch (const std::exception &) {
                throw UsageError("time-scale: not a number of 0 or more: '" + a[1] + "'");
            }
            vr.setTimeScale(v);
        } else {
            out << vr.timeScale() << '\n';
        }
    } else if (command == "exec") {
        const ExecPlan plan = planExec(vr, a);
        // Written out now, because after execvp no destructor of the recorder runs.
        vr.flush();
        runPlan(plan, out, err);
    } else if (command == "reset") {
        // Takes no arguments: reset would wipe every drive and disc.
        need(a, 1, "reset");
        vr.reset();
        out << "store " << vr.store().root().string() << " reset to the default drive\n";
    }
    return 0;
}

} // namespace

// 0 on success, 2 for a usage mistake, 1 for any other error; a successful exec never returns
// here.
int runVdriveCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    try {
        return run(args, out, err);
    } catch (const UsageError &e) {
        err << "quarnel-vdrive: " << e.what() << '\n';
        return 2;
    } catch (const std::exception &e) {
        err << "quarnel-vdrive: " << e.what() << '\n';
        return 1;
    }
}

} // namespace qb::vrec
