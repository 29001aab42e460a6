#include "Faults.h"

#include "VrecError.h"

namespace qb::vrec {

bool FaultPlan::anyArmed() const {
    return writeNotReady > 0 || writeBusy > 0 || writeErrorAt >= 0 || closeInProgress > 0 ||
           refuseBlank > 0 || loseDiscAfter >= 0 || loseDriveAfter >= 0;
}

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
}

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
    return p;
}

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
    if (driveLost) out.push_back("drive lost: answers nothing until 'fault DRIVE clear'");
    return out;
}

namespace {

int64_t parseCount(const std::vector<std::string> &w, std::size_t i, int64_t fallback,
                   const std::string &word, int64_t min) {
    if (i >= w.size()) {
        if (fallback < 0 && min >= 0) throw VrecError("fault " + word + ": missing number");
        return fallback;
    }
    try {
        std::size_t used = 0;
        long long v = std::stoll(w[i], &used, 0);
        if (used != w[i].size() || v < min || v > 0xFFFFFFFFLL) throw std::out_of_range("v");
        return v;
    } catch (const std::exception &) {
        throw VrecError("fault " + word + ": bad number '" + w[i] + "'");
    }
}

} // namespace

void applyFaultWords(FaultPlan &plan, const std::vector<std::string> &w) {
    if (w.empty())
        throw VrecError("fault: say which (not-ready N, busy N, write-error LBA, close-in-progress "
                        "N, refuse-blank [N], lose-disc [AFTER], lose-drive [AFTER], clear)");
    const std::string &what = w[0];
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
    else if (what == "clear")
        plan = FaultPlan{};
    else
        throw VrecError("fault: unknown fault '" + what + "'");
}

} // namespace qb::vrec
