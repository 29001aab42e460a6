/*
 * Keeps each drive's fault plan: it arms and clears faults from the fault command's words, writes
 * the plan to and reads it from the drive's state file, and applies damaged sectors to reads.
 * applyFaultWords edits a plan in memory. save and load round-trip it through a KeyValueFile,
 * where each damaged range is one repeated fault.read line. load re-adds those lines through
 * addReadFault, so the table's limits hold on load as well. firstUnreadable and corrupt scan the
 * table in the order the ranges were added, so ranges may overlap and need no sorting.
 */
#include "Faults.h"

#include "VrecError.h"

#include <algorithm>
#include <utility>

namespace qb::vrec {

namespace {

constexpr std::size_t kSectorSize = 2048;
// One past the last 32-bit LBA. Ranges are summed in 64 bits against it so that first + count
// cannot wrap; 4294967295 with a count of 1 is the highest range accepted.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

// A damaged range in the state file: "fault.read=error LBA[+COUNT]" or
// "fault.read=corrupt LBA[+COUNT]", one line each, in the order added.
const char *kReadFaultKey = "fault.read";

const char *readFaultWord(ReadFaultKind kind) {
    return kind == ReadFaultKind::Unreadable ? "error" : "corrupt";
}

// "LBA" or "LBA+COUNT", as the fault words and the state file write a range.
std::string rangeText(const ReadFault &r) {
    // A single sector prints without a count: first 10 with count 1 gives "10", and with count 5
    // gives "10+5". parseRange reads both back to the same range.
    return r.count == 1 ? std::to_string(r.first)
                        : std::to_string(r.first) + "+" + std::to_string(r.count);
}

// Reads "LBA" or "LBA+COUNT"; nullopt when it is neither or runs past the
// last address.
std::optional<std::pair<uint32_t, uint32_t>> parseRange(const std::string &text) {
    // A sign or leading space is refused up front because stoull would skip whitespace and accept
    // a minus sign by wrapping the value. Base 0 lets 0x-prefixed hex through, and used == size
    // refuses trailing text such as "10x".
    auto number = [](const std::string &t, uint64_t &v) {
        if (t.empty() || t[0] == '-' || t[0] == '+' || t[0] == ' ') return false;
        try {
            std::size_t used = 0;
            v = std::stoull(t, &used, 0);
            return used == t.size() && v < kAddressSpace;
        } catch (const std::exception &) {
            return false;
        }
    };
    // Without a '+', plus is npos, substr takes the whole text and count stays 1. "100+" fails on
    // the empty count, and "1+2+3" fails because "2+3" leaves text unparsed.
    const std::size_t plus = text.find('+');
    uint64_t first = 0, count = 1;
    if (!number(text.substr(0, plus), first)) return std::nullopt;
    if (plus != std::string::npos && !number(text.substr(plus + 1), count)) return std::nullopt;
    // Example: "4294967290+6" ends exactly at 2^32 and is accepted, while "4294967290+7" is not. A
    // count of 0 is refused as an empty range.
    if (count == 0 || first + count > kAddressSpace) return std::nullopt;
    return std::pair{static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
}

} // namespace

void corruptSector(uint8_t *sector) {
    // Inverting changes the byte whatever it held, but a second inversion restores it, which is
    // why corrupt() never touches one sector twice.
    sector[0] = static_cast<uint8_t>(~sector[0]);
}

void FaultPlan::addReadFault(ReadFaultKind kind, uint32_t first, uint32_t count) {
    // Widening first to 64 bits keeps first + count from wrapping. This check runs before the
    // table-full check, so a bad range is reported even when the table is full.
    if (count == 0 || uint64_t(first) + count > kAddressSpace)
        throw VrecError("a damaged range of " + std::to_string(count) + " sectors from " +
                        std::to_string(first) + " is outside the disc's addresses");
    if (readFaultCount >= kMaxReadFaults)
        throw VrecError("at most " + std::to_string(kMaxReadFaults) +
                        " damaged ranges; clear the faults first");
    // Ranges are appended, never merged, so the table keeps the order they were added; a duplicate
    // range takes a slot of its own.
    readFaults[readFaultCount++] = ReadFault{first, count, kind};
}

std::optional<uint32_t> FaultPlan::firstUnreadable(uint32_t lba, uint64_t count) const {
    // count is 64-bit, so end may reach 2^32 without wrapping.
    const uint64_t end = uint64_t(lba) + count;
    std::optional<uint32_t> found;
    for (uint32_t i = 0; i < readFaultCount; ++i) {
        const ReadFault &f = readFaults[i];
        if (f.kind != ReadFaultKind::Unreadable || f.first >= end || f.end() <= lba) continue;
        // The table is in the order added, not by address, so every range is checked and the
        // lowest start inside the read wins. Example: ranges 10+5 then 3+2 and a read of 10
        // sectors from 4 give candidates 10 and 4, and 4 is returned.
        const uint32_t at = std::max(f.first, lba);
        if (!found || at < *found) found = at;
    }
    return found;
}

bool FaultPlan::corrupt(uint32_t lba, uint32_t count, uint8_t *blocks) const {
    const uint64_t end = uint64_t(lba) + count;
    bool any = false;
    for (uint32_t i = 0; i < readFaultCount; ++i) {
        const ReadFault &f = readFaults[i];
        // Only Corrupt ranges overlapping [lba, end) apply here; unreadable ranges are left to
        // firstUnreadable.
        if (f.kind != ReadFaultKind::Corrupt || f.first >= end || f.end() <= lba) continue;
        // Overlapping ranges corrupt a sector once.
        for (uint64_t a = std::max<uint64_t>(f.first, lba); a < std::min(f.end(), end); ++a) {
            // A sector is changed only by the first Corrupt range, in table order, that covers it.
            // Example: ranges 5+4 then 7+4 on a read from 5 give sectors 5 to 8 from the first
            // range and 9 and 10 from the second, which skips 7 and 8.
            bool earlier = false;
            for (uint32_t j = 0; j < i && !earlier; ++j)
                earlier = readFaults[j].kind == ReadFaultKind::Corrupt &&
                          readFaults[j].first <= a && a < readFaults[j].end();
            if (earlier) continue;
            // blocks holds count sectors of 2048 bytes starting at lba, so sector a sits (a - lba)
            // sectors into the buffer.
            corruptSector(blocks + (a - lba) * kSectorSize);
            any = true;
        }
    }
    return any;
}

bool FaultPlan::anyArmed() const {
    // driveLost and the fired counters are not consulted; damaged ranges count as armed for as
    // long as any remain.
    return writeNotReady > 0 || writeBusy > 0 || writeErrorAt >= 0 || closeInProgress > 0 ||
           refuseBlank > 0 || loseDiscAfter >= 0 || loseDriveAfter >= 0 || readFaultCount > 0;
}

// Scalar faults use set, one line per key. Damaged ranges use add, writing one fault.read line per
// range in table order, e.g. "fault.read=corrupt 10+5".
void FaultPlan::save(KeyValueFile &f) const {
    f.set("fault.write_not_ready", writeNotReady);
    f.set("fault.write_busy", writeBusy);
    f.set("fault.write_error_at", writeErrorAt);
    f.set("fault.close_in_progress", closeInProgress);
    f.set("fault.refuse_blank", refuseBlank);
    f.set("fault.lose_disc_after", loseDiscAfter);
    f.set("fault.lose_drive_after", loseDriveAfter);
    f.set("fired.write_not_ready", firedWriteNotReady);
    f.set("fired.write_busy", firedWriteBusy);
    f.set("fired.write_error", firedWriteError);
    f.set("fired.close_in_progress", firedCloseInProgress);
    f.set("fired.refuse_blank", firedRefuseBlank);
    f.set("fired.lose_disc", firedLoseDisc);
    f.set("fired.lose_drive", firedLoseDrive);
    f.set("drive_lost", driveLost ? 1 : 0);
    for (uint32_t i = 0; i < readFaultCount; ++i)
        f.add(kReadFaultKey,
              std::string(readFaultWord(readFaults[i].kind)) + " " + rangeText(readFaults[i]));
    f.set("fired.read_error", firedReadError);
    f.set("fired.read_corrupt", firedReadCorrupt);
}

// A missing key falls back to the field's default (0, or -1 for none), so a state file without
// faults loads an empty plan; a non-numeric value throws from number().
FaultPlan FaultPlan::load(const KeyValueFile &f) {
    FaultPlan p;
    p.writeNotReady = static_cast<int>(f.number("fault.write_not_ready", 0));
    p.writeBusy = static_cast<int>(f.number("fault.write_busy", 0));
    p.writeErrorAt = f.number("fault.write_error_at", -1);
    p.closeInProgress = static_cast<int>(f.number("fault.close_in_progress", 0));
    p.refuseBlank = static_cast<int>(f.number("fault.refuse_blank", 0));
    p.loseDiscAfter = f.number("fault.lose_disc_after", -1);
    p.loseDriveAfter = f.number("fault.lose_drive_after", -1);
    p.firedWriteNotReady = static_cast<int>(f.number("fired.write_not_ready", 0));
    p.firedWriteBusy = static_cast<int>(f.number("fired.write_busy", 0));
    p.firedWriteError = static_cast<int>(f.number("fired.write_error", 0));
    p.firedCloseInProgress = static_cast<int>(f.number("fired.close_in_progress", 0));
    p.firedRefuseBlank = static_cast<int>(f.number("fired.refuse_blank", 0));
    p.firedLoseDisc = static_cast<int>(f.number("fired.lose_disc", 0));
    p.firedLoseDrive = static_cast<int>(f.number("fired.lose_drive", 0));
    p.driveLost = f.number("drive_lost", 0) != 0;
    // Ranges go back in through addReadFault, so a line beyond the kMaxReadFaults slots, or
    // outside 32-bit addresses, makes the load throw rather than being dropped.
    for (const std::string &text : f.all(kReadFaultKey)) {
        // The word runs up to the first space and the range is the rest. A line with no space, an
        // unknown word or an unparseable range is rejected with the whole line quoted.
        const std::size_t space = text.find(' ');
        const std::string word = text.substr(0, space);
        const auto range =
            space == std::string::npos ? std::nullopt : parseRange(text.substr(space + 1));
        if (!range || (word != "error" && word != "corrupt"))
            throw VrecError(std::string("a drive's state has a bad ") + kReadFaultKey + " '" +
                            text + "'");
        p.addReadFault(word == "error" ? ReadFaultKind::Unreadable : ReadFaultKind::Corrupt,
                       range->first, range->second);
    }
    p.firedReadError = static_cast<int>(f.number("fired.read_error", 0));
    p.firedReadCorrupt = static_cast<int>(f.number("fired.read_corrupt", 0));
    return p;
}

// A line appears only for a fault that is armed or has fired, e.g. "busy: armed (2 writes) fired
// 1x". All ranges of one kind share a line, joined by ", " in table order, as in "read-error:
// armed (LBA 10+5, 20)".
std::vector<std::string> FaultPlan::describe() const {
    std::vector<std::string> out;
    auto line = [&](const std::string &what, bool armed, const std::string &arm, int fired) {
        if (!armed && fired == 0) return;
        std::string s = what + ":";
        if (armed) s += " armed (" + arm + ")";
        if (fired) s += " fired " + std::to_string(fired) + "x";
        out.push_back(s);
    };
    line("not-ready", writeNotReady > 0, std::to_string(writeNotReady) + " writes",
         firedWriteNotReady);
    line("busy", writeBusy > 0, std::to_string(writeBusy) + " writes", firedWriteBusy);
    line("write-error", writeErrorAt >= 0, "LBA " + std::to_string(writeErrorAt), firedWriteError);
    line("close-in-progress", closeInProgress > 0, std::to_string(closeInProgress) + " closes",
         firedCloseInProgress);
    line("refuse-blank", refuseBlank > 0, std::to_string(refuseBlank) + " times", firedRefuseBlank);
    line("lose-disc", loseDiscAfter >= 0, "after " + std::to_string(loseDiscAfter) + " commands",
         firedLoseDisc);
    line("lose-drive", loseDriveAfter >= 0, "after " + std::to_string(loseDriveAfter) + " commands",
         firedLoseDrive);
    for (ReadFaultKind kind : {ReadFaultKind::Unreadable, ReadFaultKind::Corrupt}) {
        std::string ranges;
        for (uint32_t i = 0; i < readFaultCount; ++i)
            if (readFaults[i].kind == kind)
                ranges += (ranges.empty() ? "" : ", ") + rangeText(readFaults[i]);
        if (kind == ReadFaultKind::Unreadable)
            line("read-error", !ranges.empty(), "LBA " + ranges, firedReadError);
        else
            line("read-corrupt", !ranges.empty(), "LBA " + ranges, firedReadCorrupt);
    }
    if (driveLost) out.push_back("drive lost: answers nothing until 'fault DRIVE clear'");
    return out;
}

namespace {

// Reads word i as a number in [min, 0xFFFFFFFF], in decimal, 0x hex or leading-0 octal. When the
// word is absent, a negative fallback makes the number required. Otherwise the fallback is
// returned, as with refuse-blank (1) and lose-disc (0).
int64_t parseCount(const std::vector<std::string> &w, std::size_t i, int64_t fallback,
                   const std::string &word, int64_t min) {
    if (i >= w.size()) {
        if (fallback < 0 && min >= 0) throw VrecError("fault " + word + ": missing number");
        return fallback;
    }
    try {
        std::size_t used = 0;
        long long v = std::stoll(w[i], &used, 0);
        // The out_of_range thrown here lands in the catch below, so an out-of-range value and
        // unparseable text give the same "bad number" message.
        if (used != w[i].size() || v < min || v > 0xFFFFFFFFLL) throw std::out_of_range("v");
        return v;
    } catch (const std::exception &) {
        throw VrecError("fault " + word + ": bad number '" + w[i] + "'");
    }
}

} // namespace

// Each counted fault overwrites what was armed before, so "busy 3" after "busy 5" leaves 3.
// read-error and read-corrupt append another range instead. clear resets the whole plan, including
// the fired counts and the lost drive.
void applyFaultWords(FaultPlan &plan, const std::vector<std::string> &w) {
    if (w.empty())
        throw VrecError("fault: say which (not-ready N, busy N, write-error LBA, close-in-progress "
                        "N, refuse-blank [N], lose-disc [AFTER], lose-drive [AFTER], "
                        "read-error LBA[+COUNT], read-corrupt LBA[+COUNT], clear)");
    const std::string &what = w[0];
    // clear takes no argument and every other fault at most one, so "busy 2 3" fails on '3'.
    const std::size_t maxWords = what == "clear" ? 1 : 2;
    if (w.size() > maxWords)
        throw VrecError("fault " + what + ": unexpected '" + w[maxWords] + "'");
    if (what == "not-ready")
        plan.writeNotReady = static_cast<int>(parseCount(w, 1, -1, what, 1));
    else if (what == "busy")
        plan.writeBusy = static_cast<int>(parseCount(w, 1, -1, what, 1));
    else if (what == "write-error")
        plan.writeErrorAt = parseCount(w, 1, -1, what, 0);
    else if (what == "close-in-progress")
        plan.closeInProgress = static_cast<int>(parseCount(w, 1, -1, what, 1));
    else if (what == "refuse-blank")
        plan.refuseBlank = static_cast<int>(parseCount(w, 1, 1, what, 1));
    else if (what == "lose-disc")
        plan.loseDiscAfter = parseCount(w, 1, 0, what, 0);
    else if (what == "lose-drive")
        plan.loseDriveAfter = parseCount(w, 1, 0, what, 0);
    else if (what == "read-error" || what == "read-corrupt") {
        if (w.size() < 2) throw VrecError("fault " + what + ": missing LBA[+COUNT]");
        const auto range = parseRange(w[1]);
        if (!range)
            throw VrecError("fault " + what + ": bad range '" + w[1] +
                            "' (LBA or LBA+COUNT, COUNT 1 or more, within 32-bit addresses)");
        const ReadFaultKind kind =
            what == "read-error" ? ReadFaultKind::Unreadable : ReadFaultKind::Corrupt;
        // parseRange has already caught bad syntax and 32-bit overflow; what remains here is a
        // full table, and that message gets this command's prefix.
        try {
            plan.addReadFault(kind, range->first, range->second);
        } catch (const VrecError &e) {
            throw VrecError("fault " + what + ": " + e.what());
        }
    } else if (what == "clear")
        plan = FaultPlan{};
    else
        throw VrecError("fault: unknown fault '" + what + "'");
}

} // namespace qb::vrec
