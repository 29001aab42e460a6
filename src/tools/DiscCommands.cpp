/*
 * Implements quarnel-drive's plain disc commands (burn, close, sessions, extract, erase) on a
 * TNCDBurner and adds them to the drive command table. Each command gets the arguments that follow
 * DEVICE and writes results on io.Out. Errors go on io.Err, prefixed with the program name, and
 * progress lines are drawn only when stderr is a terminal. OnDrive is the adapter that selects the
 * drive named by the first argument before a command runs. The burner keeps state between calls,
 * so each command resets it with ClearAll before it sets up an image or imports a session.
 */
#include "DiscCommands.h"

#include "ChecksumList.h"
#include "DiscJobs.h"
#include "DriveCli.h"
#include "ExtractTarget.h"
#include "ImageExtract.h"
#include "NameRules.h"
#include "PathBuilder.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "ReplacingFile.h"

namespace fs = std::filesystem;

namespace qb::tools {

namespace {

constexpr int kOk = DiscOk, kFailed = DiscFailed, kUsage = DiscUsage;
const char *const kProgram = "quarnel-drive: ";

int Fail(DiscCommandIo &io, const std::string &message) {
    io.Err << kProgram << message << "\n";
    return kFailed;
}

int Usage(DiscCommandIo &io, const std::string &message) {
    io.Err << kProgram << message << "\n" << DiscCommandsUsage();
    return kUsage;
}

// std::stol throws when there is no number or the value overflows. Both cases return false, and so
// does trailing text such as "4x".
bool ParseNumber(const std::string &text, long &value) {
    try {
        size_t used = 0;
        value = std::stol(text, &used);
        return used == text.size();
    } catch (...) {
        return false;
    }
}

std::string Megabytes(int64_t bytes) {
    // The result is whole mebibytes, rounded down: 1,572,864 bytes shows "1 MB".
    return std::to_string(bytes / 1048576) + " MB";
}

// Every file below Dir with its path from the session's root.
// Lines "  /path/" for folders and "  /path  size" for files, depth first.
// The listing is gathered in a buffer that goes out in large pieces.
void ListTree(const TDEntry *Dir, std::string &Path, std::string &Text, std::ostream &Out) {
    // Path grows by one component per level and is cut back to its parent length after each entry,
    // so one string serves the whole walk.
    for (const TFEntry *e = Dir->FirstEntry; e; e = e->Next) {
        const size_t parent = Path.size();
        // Names come from the disc: never hand control characters to a terminal.
        // Each under the name it comes back under (as `extract` makes it).
        Path += '/';
        Path += PrintableName(LocalName(e));
        Text += "  ";
        Text += Path;
        if (e->Dir) {
            Text += "/\n";
            ListTree(e->Dir, Path, Text, Out);
        } else if (IsImageLink(e)) {
            Text += " -> ";
            Text += PrintableName(e->Unix.LinkTarget);
            Text += '\n';
        } else {
            char size[24];
            const auto end = std::to_chars(size, size + sizeof size, e->FileSize).ptr;
            Text += "  ";
            Text.append(size, end);
            Text += '\n';
        }
        Path.resize(parent);
        // The buffer is written out once it reaches 64 KiB, so a large session is never held in
        // memory in full. The remainder goes out in the two-argument ListTree.
        if (Text.size() >= (64 << 10)) {
            Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
            Text.clear();
        }
    }
}

void ListTree(const TDEntry *Dir, std::ostream &Out) {
    std::string path, text;
    ListTree(Dir, path, text, Out);
    Out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Extracts an entry (a file, a symbolic link, or a folder with everything
// below it) to the path Parts below Root, each refusal on the error output.
bool ExtractEntry(TNCDBurner &b, const TFEntry *Entry, const std::string &Root,
                  const std::vector<std::string> &Parts, bool KeepSetId, DiscCommandIo &io) {
    return b.ExtractEntry(Entry, Root, Parts, KeepSetId,
                          [&](const std::string &Why) { io.Err << kProgram << Why << "\n"; });
}

// What the last import left out or did not reach, on the normal output.
void ReportImport(const TImportReport &r, std::ostream &Out) {
    if (r.Cut)
        Out << "  The listing of session " << r.Session << " is incomplete: the import stopped at "
            << "a limit (" << PrintableName(r.CutReason) << ")\n";
    if (r.PassedOverCount > 0) {
        Out << "  " << r.PassedOverCount << (r.PassedOverCount == 1 ? " entry" : " entries")
            << " of session " << r.Session << " passed over:\n";
        for (const std::string &line : r.PassedOver)
            Out << "    " << line << "\n";
        // PassedOver may hold fewer lines than the count, and the difference is printed: 12 passed
        // over with 10 kept shows "... and 2 more".
        if (r.PassedOverCount > static_cast<int64_t>(r.PassedOver.size()))
            Out << "    ... and " << r.PassedOverCount - static_cast<int64_t>(r.PassedOver.size())
                << " more\n";
    }
}

std::string DeviceOf(const DiscCommandIo &io) {
    // The word "DEVICE" fills the hint when no device name is known.
    return io.Device.empty() ? std::string("DEVICE") : io.Device;
}

// The line that says what to do about an unfinished last session.
std::string CloseHint(const DiscCommandIo &io) {
    return "`quarnel-drive close " + DeviceOf(io) +
           "` closes it as it stands, so that the disc can be read and continued again";
}

} // namespace

// What reading the session back found: a line for each file that failed
// on stderr, a summary on stdout.  False when the session is not shown to
// be as written.
static bool ReportVerification(const TBurnVerification &v, DiscCommandIo &io) {
    // Every failed file is printed first. Then the first reason that applies decides the result: a
    // read-back error, failed files, or a cancelled verify. Success is printed only when none of
    // these applies.
    for (const TVerifyFailure &f : v.Failed) {
        io.Err << kProgram << VerifyStatusName(f.Status) << ": " << f.Path;
        if (f.Status == TVerifyStatus::Unreadable)
            io.Err << " (sector " << f.BadLba << ": " << f.Detail << ")";
        else if (!f.Detail.empty())
            io.Err << " (" << f.Detail << ")";
        io.Err << "\n";
    }
    if (!v.Error.empty()) {
        io.Err << kProgram << "the session was not read back: " << v.Error << "\n";
        return false;
    }
    if (!v.Failed.empty()) {
        io.Err << kProgram << "verification failed: " << v.Failed.size() << " of " << v.Files
               << (v.Files == 1 ? " file" : " files")
               << " differ from what was written or cannot be read\n";
        return false;
    }
    if (v.Cancelled) {
        io.Err << kProgram << "verification stopped: " << v.NotChecked << " of " << v.Files
               << " files not checked\n";
        return false;
    }
    io.Out << "Verified: " << v.Verified << (v.Verified == 1 ? " file" : " files")
           << " read back and equal to what was written\n";
    return true;
}

std::string DiscCommandsUsage() {
    return "  burn DEVICE [--multisession] [--allow-incomplete-import] [--close] [--test]\n"
           "       [--speed N] [-V LABEL] [--no-rock-ridge] [--no-verify] [--sha256 LIST]\n"
           "       PATH...\n"
           "  close DEVICE\n"
           "  sessions DEVICE\n"
           "  extract DEVICE [--keep-setid] SESSION PATH DEST\n"
           "  erase DEVICE [--quick]\n";
}

int BurnCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    bool multisession = false, close = false, test = false, incomplete = false, rockRidge = true,
         verify = true;
    long speed = -1;
    std::string label = "QuarnelBurn";
    std::string sha256List; // the SHA-256 of every file written, taken as it is written
    std::vector<std::string> paths;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string &a = Args[i];
        if (a == "--multisession")
            multisession = true;
        else if (a == "--allow-incomplete-import")
            incomplete = true;
        else if (a == "--close")
            close = true;
        else if (a == "--test")
            test = true;
        else if (a == "--no-rock-ridge")
            rockRidge = false;
        else if (a == "--no-verify")
            verify = false;
        else if (a == "--speed") {
            // The speed must be a whole number from 0 to 65535, so it fits the uint16_t given to
            // SetWriteSpeed. The default -1 means no speed is set.
            if (i + 1 >= Args.size() || !ParseNumber(Args[i + 1], speed) || speed < 0 ||
                speed > 0xFFFF)
                return Usage(
                    io, "--speed needs a number (multiples of the CD rate, 0 for the fastest)");
            ++i;
        } else if (a == "-V") {
            if (i + 1 >= Args.size()) return Usage(io, "-V needs a label");
            label = Args[++i];
        } else if (a == "--sha256") {
            if (i + 1 >= Args.size()) return Usage(io, "--sha256 needs a file name");
            sha256List = Args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(io, "unknown option " + a);
        } else {
            // A lone "-" is taken as a path, not as an option.
            paths.push_back(a);
        }
    }
    if (paths.empty()) return Usage(io, "nothing to burn");

    const TDisc disc = b.GetDiscInformation();
    if (!disc.Ready) return Fail(io, "the drive has no disc ready: " + b.LastError);

    // The burner is cleared before identifiers and options are set, so nothing from an earlier use
    // carries over.
    b.ClearAll();
    b.IdVolume = label;
    b.IdSystem = "Burned with QuarnelBurn!";
    b.IdPublisher = "QuarnelSoft";
    b.IdPreparer = "Prepared with QuarnelBurn";
    b.JolietFileSystem = true;
    b.RockRidge = rockRidge;
    // The digests the session is read back against, and the list asks for,
    // are taken as it is written.
    b.HashFiles = (verify && !test) || !sha256List.empty();
    b.DateCreation = b.DateModification = Now();
    TPathBuilder project(b.Image(), io.Err, kProgram);
    // TPathBuilder reports each refused path on io.Err itself, so only the status is checked here.
    if (!project.Add(paths)) return kFailed;
    project.ReportOmissions();

    b.FinalizeDisc = close;
    b.TestWrite = test;
    if (speed >= 0) b.SetWriteSpeed(static_cast<uint16_t>(speed));
    // The session number is nonzero only when continuing a disc that already has sessions. With
    // --multisession on an empty disc, the burn starts a fresh disc with no import.
    b.ImportSessionNumber = multisession && b.SessionsOnDisc() > 0 ? -1 : 0;
    b.AcceptIncompleteImport = incomplete;
    if (!b.Prepare(false, nullptr)) {
        // Even when Prepare fails, the import report is shown, to explain an import that was cut
        // short. The hint that follows depends on the cause: an unfinished last session gets the
        // close hint, and a cut import without --allow-incomplete-import gets that option named.
        if (b.ImportSessionNumber) ReportImport(b.ImportReport, io.Out);
        io.Err << kProgram << "not burned: " << b.PrepareError << "\n";
        if (b.LastSessionUnfinished())
            io.Err << kProgram << CloseHint(io) << "\n";
        else if (b.ImportReport.Cut && !incomplete)
            io.Err << kProgram
                   << "--allow-incomplete-import continues the disc with what was imported\n";
        return kFailed;
    }
    if (b.ImportSessionNumber) {
        io.Out << "Continuing session " << b.ImportReport.Session << ": " << b.ImportReport.Entries
               << " files and folders carried over\n";
        ReportImport(b.ImportReport, io.Out);
    }

    const int64_t needed = b.GetImageSize();
    const uint32_t free = b.FreeBlocksOnDisc();
    // Both values are in sectors. For example, 300000 needed with 250000 free refuses the burn
    // before anything is written.
    if (free < needed) {
        b.ReleaseDrive(); // held since Prepare, for a burn that does not come
        return Fail(io, "not enough space on the disc: the session needs " +
                            std::to_string(needed) + " sectors, " + std::to_string(free) +
                            " are free");
    }

    // Sectors are 2048 bytes, so 1000 sectors print as "(1 MB)".
    io.Out << "Writing " << needed << " sectors (" << Megabytes(needed * 2048) << ") at sector "
           << b.SessionStart << (b.ImportSessionNumber ? ", continuing the disc" : "")
           << (test ? ", test write" : "") << "\n";
    TBurnJob job(b);
    job.VerifyAfterBurn = verify && !test;
    if (job.Start()) {
        bool verifying = false;
        // The loop polls every 200 ms until the job ends. Without a terminal it only waits.
        while (!job.Wait(std::chrono::milliseconds(200))) {
            if (!io.Progress) continue;
            if (job.Verifying()) {
                // The burn progress line is ended once, when the job moves on to verifying.
                if (!verifying) io.Err << "\n";
                verifying = true;
                const TVerifyProgress v = job.VerifyProgress();
                char line[128];
                std::snprintf(line, sizeof line, "\rVerifying %3d%%  %zu of %zu files",
                              v.BytesTotal ? static_cast<int>(v.BytesDone * 100 / v.BytesTotal)
                                           : 100,
                              v.FilesDone, v.FilesTotal);
                io.Err << line << std::flush;
                continue;
            }
            const TBurnProgress p = job.Progress();
            const uint32_t size = p.DriveBuffer;
            // The drive fill comes from buffer size and free space: a 4 MiB buffer with 1 MiB free
            // gives 75. std::min keeps a free value larger than the size from wrapping the
            // subtraction, and a size of 0 shows 0.
            const int drive =
                size ? static_cast<int>((size - std::min(p.DriveFree, size)) * 100.0 / size) : 0;
            char line[128];
            std::snprintf(line, sizeof line, "\r%3d%%  %s of %s  buffer %3d%%  drive %3d%%",
                          p.Total ? static_cast<int>(p.Written * 100 / p.Total) : 100,
                          Megabytes(p.Written).c_str(), Megabytes(p.Total).c_str(), p.Cache, drive);
            io.Err << line << std::flush;
        }
        if (io.Progress) io.Err << "\n";
    }
    // Join runs even when Start failed, before Error is read.
    job.Join();
    if (!job.Error().empty()) {
        Fail(io, "burn failed: " + job.Error());
        if (b.LastSessionUnfinished())
            io.Err << kProgram << "the disc's last session is unfinished and not usable; "
                   << CloseHint(io) << "\n";
        return kFailed;
    }
    io.Out << "Done: " << b.BytesWritten.load() / 2048 << " sectors written\n";
    // The list is written only when digests exist. If it cannot be written, the command fails even
    // though the disc is burned.
    if (!sha256List.empty() && b.BurnedDigests()) {
        std::string why;
        if (!WriteListFile(sha256List, ChecksumList(b.BurnedFiles(), *b.BurnedDigests()), why))
            return Fail(io, "burned, but " + why);
    }
    // Verification is reported after the list is saved, so a failed verify does not prevent the
    // list from being written.
    const bool verifyFailed = job.VerifyAfterBurn && !ReportVerification(job.Verification(), io);
    // Entries of the earlier session that the new one could not carry over
    // are left out as much as new ones that could not be added.
    const int64_t left = static_cast<int64_t>(project.Omissions().size()) +
                         (b.ImportSessionNumber ? b.ImportReport.PassedOverCount : 0);
    const int written = verifyFailed ? DiscVerifyFailed : kOk;
    // A failed verify outranks omissions in the exit status. For example, 2 paths refused by the
    // builder plus 1 entry passed over in the import print "burned; 3 entries left out".
    if (left == 0 && !(b.ImportSessionNumber && b.ImportReport.Cut)) return written;
    io.Err << kProgram << "burned; " << left << (left == 1 ? " entry" : " entries") << " left out"
           << (b.ImportSessionNumber && b.ImportReport.Cut
                   ? ", and the files beyond the cut of the earlier session's import"
                   : "")
           << "\n";
    return verifyFailed ? DiscVerifyFailed : DiscWrittenWithOmissions;
}

int CloseCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    if (!Args.empty()) return Usage(io, "close takes no arguments");
    const TDisc disc = b.GetDiscInformation();
    if (!disc.Ready) return Fail(io, "the drive has no disc ready: " + b.LastError);
    if (!b.LastSessionUnfinished()) {
        io.Out << "The disc has no unfinished session: nothing to close\n";
        return kOk;
    }
    b.FinalizeDisc = false;
    if (!b.CloseUnfinishedSession())
        return Fail(io, "cannot close the unfinished session: " + b.LastError);
    // The session just closed is now counted, so its number equals the session count.
    const int sessions = b.SessionsOnDisc();
    io.Out << "Closed the unfinished session " << sessions
           << "; its files that were not written to the end are left out of any continuation\n";
    return kOk;
}

int SessionsCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    if (!Args.empty()) return Usage(io, "sessions takes no arguments");
    const int sessions = b.SessionsOnDisc();
    const bool unfinished = b.LastSessionUnfinished();
    // A disc whose only session is unfinished still falls through to the message below that
    // reports it.
    if (sessions == 0 && !unfinished) {
        io.Out << "No session on the disc\n";
        return kOk;
    }
    // Every name the disc's Rock Ridge carries is listed, whether or not a
    // burn could write it.
    b.RockRidge = true;
    // Sessions are numbered from 1. A session with no ISO 9660 volume is reported and skipped, and
    // the listing goes on.
    for (int s = 1; s <= sessions; ++s) {
        b.ClearAll();
        if (!b.ImportSession(static_cast<int8_t>(s), nullptr)) {
            io.Out << "Session " << s << ": no ISO 9660 volume found\n";
            continue;
        }
        io.Out << "Session " << s << ": start " << b.ImportedStart << ", " << b.ImportedVolumeSize
               << " sectors (" << Megabytes(int64_t{b.ImportedVolumeSize} * 2048) << ")\n";
        ListTree(b.RootDir(), io.Out);
        ReportImport(b.ImportReport, io.Out);
    }
    // The burner is left empty after the last import.
    b.ClearAll();
    if (unfinished)
        io.Out << "Session " << sessions + 1
               << ": unfinished: a burn did not end and left it open; its volume is incomplete "
                  "and cannot be read. "
               << CloseHint(io) << "\n";
    return kOk;
}

int ExtractCommand(TNCDBurner &b, const std::vector<std::string> &Options, DiscCommandIo io) {
    // Set-user-ID and set-group-ID bits come back only when asked for.
    bool keepSetId = false;
    std::vector<std::string> Args;
    for (const std::string &a : Options) {
        if (a == "--keep-setid")
            keepSetId = true;
        else
            Args.push_back(a);
    }
    if (Args.size() != 3) return Usage(io, "extract needs SESSION PATH DEST");
    long session = 0;
    // "last" becomes -1, which is passed to ImportSession as the session number. Otherwise the
    // session must be from 1 to 99.
    if (Args[0] == "last")
        session = -1;
    else if (!ParseNumber(Args[0], session) || session < 1 || session > 99)
        return Usage(io, "SESSION is a session number (1 the first) or \"last\"");
    b.ClearAll();
    b.RockRidge = true; // every name the disc's Rock Ridge carries, as `sessions` lists them
    if (!b.ImportSession(static_cast<int8_t>(session), nullptr))
        return Fail(io, "cannot read session " + Args[0] + " of the disc");
    ReportImport(b.ImportReport, io.Out);

    // PATH inside the session: "/Docs/note.txt" or "Docs/note.txt"; "/" is
    // the whole session.
    std::vector<std::string> parts;
    // Splitting with filesystem::path drops the root "/" and the empty last element of a trailing
    // slash. So "/Docs/note.txt" and "Docs/note.txt" both give {"Docs", "note.txt"}, and "/" gives
    // nothing.
    for (const auto &p : fs::path(Args[1]))
        if (p != "/" && !p.empty()) parts.push_back(p.string());
    const fs::path dest = Args[2];
    std::error_code ec;
    bool ok = true;
    // A whole session, or a folder of a listing cut short, comes out without
    // what the import left out: said, and ended with the omissions status.
    bool partial = false;
    if (parts.empty()) {
        partial = b.ImportReport.Cut || b.ImportReport.PassedOverCount > 0;
        // DEST is created with its parents when it is not already a folder.
        if (!fs::is_directory(dest, ec) && !fs::create_directories(dest, ec))
            return Fail(io, "cannot create " + dest.string() + ": " + ec.message());
        for (const TFEntry *e = b.RootDir()->FirstEntry; e; e = e->Next)
            ok = ExtractEntry(b, e, dest.string(), {LocalName(e)}, keepSetId, io) && ok;
    } else {
        std::string dirPath;
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            dirPath += "\\" + parts[i];
        const TDEntry *dir = b.FindDir(dirPath);
        const TFEntry *entry = dir ? b.FindFile(dir, parts.back()) : nullptr;
        // "README" names the image's "README." too.
        if (dir && !entry) entry = b.FindFile(dir, parts.back() + ".");
        if (!entry) return Fail(io, "no " + Args[1] + " in session " + Args[0]);
        // Only a folder can come out partial, and only when the listing was cut. A file that was
        // found is complete.
        partial = entry->Dir && b.ImportReport.Cut;
        // Into an existing folder under the entry's own name, else as DEST.
        if (fs::is_directory(dest, ec)) {
            ok = ExtractEntry(b, entry, dest.string(), {LocalName(entry)}, keepSetId, io);
        } else {
            // When DEST is not an existing folder, its last component becomes the new name inside
            // its parent. If DEST has no parent, that is the current folder: extracting to
            // "copy.txt" writes "./copy.txt".
            const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
            ok = ExtractEntry(b, entry, parent.string(), {dest.filename().string()}, keepSetId, io);
        }
    }
    if (!ok) return kFailed;
    io.Out << "Extracted " << Args[1] << " to " << dest.string() << "\n";
    if (partial) {
        io.Err << kProgram << "extracted with omissions: "
               << (b.ImportReport.Cut ? "the session's listing stopped at a limit"
                                      : "entries of the session were passed over")
               << " (listed above)\n";
        return DiscWrittenWithOmissions;
    }
    return kOk;
}

int EraseCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    bool quick = false;
    for (const std::string &a : Args) {
        if (a == "--quick")
            quick = true;
        else
            return Usage(io, "unknown argument " + a);
    }
    // The erase mode is 1 for --quick and 0 for a full blank.
    TEraseJob job(b, quick ? 1 : 0);
    if (!job.Start()) {
        // The job is joined even when Start fails, before LastError is read.
        job.Join();
        return Fail(io, "cannot erase the disc: " +
                            (b.LastError.empty() ? "the drive is not ready" : b.LastError));
    }
    while (!job.Wait(std::chrono::milliseconds(200))) {
        if (io.Progress)
            io.Err << "\rErasing " << std::min(job.Progress(), 99) << "%" << std::flush;
    }
    job.Join();
    if (io.Progress) io.Err << "\rErasing 100%\n";
    // This check comes after the 100% line, so that line is printed even for an erase that did not
    // finish.
    if (job.Failed()) return Fail(io, "the erase did not finish: " + b.LastError);
    io.Out << "Erased\n";
    return kOk;
}

std::function<int(drivecli::TDriveContext &)>
OnDrive(int (*Command)(TNCDBurner &, const std::vector<std::string> &, DiscCommandIo)) {
    // Each call fails with a usage error when no DEVICE is given. A failed drive selection returns
    // its status unchanged. Otherwise the command gets the remaining arguments, with progress on
    // only when stderr is a terminal.
    return [Command](drivecli::TDriveContext &c) {
        if (c.Args.empty()) return c.Fail(drivecli::UsageError, "say which DEVICE");
        const int selected = c.SelectDrive(c.Args[0]);
        if (selected != drivecli::Ok) return selected;
        const std::vector<std::string> rest(c.Args.begin() + 1, c.Args.end());
        return Command(c.Dev, rest,
                       DiscCommandIo{c.Out, c.Err, ::isatty(STDERR_FILENO) != 0, c.Args[0]});
    };
}

void RegisterDiscCommands() {
    drivecli::RegisterDriveCommand(
        {"burn",
         "DEVICE [--multisession] [--allow-incomplete-import] [--close] [--test] [--speed N] "
         "[-V LABEL] [--no-rock-ridge] [--no-verify] [--sha256 LIST] PATH...",
         "write the files and folders as a new session, with Rock Ridge unless "
         "--no-rock-ridge (--multisession continues the disc; "
         "an import cut short by a limit is refused unless --allow-incomplete-import)",
         OnDrive(BurnCommand)});
    drivecli::RegisterDriveCommand({"close", "DEVICE",
                                    "close the unfinished session a burn that did not end left",
                                    OnDrive(CloseCommand)});
    drivecli::RegisterDriveCommand({"sessions", "DEVICE",
                                    "each session's start and size, and its files",
                                    OnDrive(SessionsCommand)});
    drivecli::RegisterDriveCommand(
        {"extract", "DEVICE [--keep-setid] SESSION PATH DEST",
         "copy a file or folder of a session (a number or \"last\"; PATH / for all) to DEST, "
         "with modes and times, symbolic links as links (set-user-ID and set-group-ID bits "
         "only with --keep-setid)",
         OnDrive(ExtractCommand)});
    drivecli::RegisterDriveCommand({"erase", "DEVICE [--quick]",
                                    "blank a rewritable disc (--quick: minimal blanking)",
                                    OnDrive(EraseCommand)});
}

} // namespace qb::tools
