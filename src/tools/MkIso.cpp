/*
 * Implements quarnel-mkiso. ParseArgs fills Options from the command line and guarantees an output
 * file and at least one path. Run copies the options into a TIsoImage, adds the paths through
 * TPathBuilder, prepares and writes the image, optionally writes the SHA-256 list from the digests
 * taken during writing, and turns the outcome into a Status. Messages from the builder and the
 * image go to the error stream with the "quarnel-mkiso: " prefix.
 */
#include "MkIso.h"
#include "ChecksumList.h"

#include "IsoImage.h"
#include "PathBuilder.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>

namespace qb::mkiso {

std::string Usage() {
    return "Usage: quarnel-mkiso -o IMAGE [-V LABEL] [-P PUBLISHER] [--no-joliet]\n"
           "                     [--rock-ridge | --no-rock-ridge] [--sha256 LIST] PATH...\n"
           "\n"
           "Writes an ISO 9660 image with Joliet names and Rock Ridge (Linux names,\n"
           "permissions, owners, times) of the given files and folders.\n"
           "Each folder becomes a directory of its own name at the image root, with its\n"
           "whole subtree; each file goes to the root.\n"
           "\n"
           "  -o IMAGE       the image file to write (replaced only once complete)\n"
           "  -V LABEL       volume label (default \"QuarnelBurn\")\n"
           "  -P PUBLISHER   publisher identifier (default \"QuarnelSoft\")\n"
           "  --no-joliet    ISO 9660 names only, no Joliet hierarchy\n"
           "  --rock-ridge   Rock Ridge in the ISO 9660 hierarchy (the default)\n"
           "  --no-rock-ridge  no Rock Ridge: Linux readers see Joliet names only\n"
           "  --sha256 LIST  also write LIST: the SHA-256 of every file, taken as it is\n"
           "                 written, for `sha256sum -c LIST` in the image's root\n"
           "  -h, --help     this text\n"
           "\n"
           "Names the image cannot hold (too long, too many entries; without Rock Ridge\n"
           "also characters Joliet forbids) are left out and listed on stderr; the image\n"
           "is still written.\n"
           "\n"
           "Exit status:\n"
           "  0  the image is complete\n"
           "  1  the image was written, with omissions listed on stderr\n"
           "  2  failure: no image was written\n";
}

bool ParseArgs(const std::vector<std::string> &Args, Options &Opts, bool &Help,
               std::string &Error) {
    Help = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string &a = Args[i];
        // value takes the next argument and advances i, so the loop does not read it again as a
        // path. At the end of Args it sets Error and fails.
        auto value = [&](std::string &into) {
            if (i + 1 >= Args.size()) {
                Error = "option " + a + " needs a value";
                return false;
            }
            into = Args[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            // Help returns before the checks for Output and Paths, so "--help" alone succeeds.
            Help = true;
            return true;
        } else if (a == "-o") {
            if (!value(Opts.Output)) return false;
        } else if (a == "-V") {
            if (!value(Opts.Label)) return false;
        } else if (a == "-P") {
            if (!value(Opts.Publisher)) return false;
        } else if (a == "--sha256") {
            if (!value(Opts.Sha256List)) return false;
        } else if (a == "--no-joliet") {
            Opts.Joliet = false;
        } else if (a == "--rock-ridge") {
            Opts.RockRidge = true;
        } else if (a == "--no-rock-ridge") {
            Opts.RockRidge = false;
        } else if (a == "--") {
            // Everything after "--" is a path, even names that start with '-'.
            Opts.Paths.insert(Opts.Paths.end(), Args.begin() + static_cast<long>(i) + 1,
                              Args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            Error = "unknown option " + a;
            return false;
        } else {
            Opts.Paths.push_back(a);
        }
    }
    // These checks run after the loop, so options and paths may come in any order.
    if (Opts.Output.empty()) {
        Error = "no image file given (-o IMAGE)";
        return false;
    }
    if (Opts.Paths.empty()) {
        Error = "nothing to put into the image";
        return false;
    }
    return true;
}

namespace {

// Progress on the error stream: percent and MB/s, at most five times a second.
TImageProgressEvent ProgressLine(std::ostream &err) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    // The timestamp is shared through a pointer so that the copied, non-mutable lambda can update
    // it between calls. Starting it one second early makes the first call print.
    auto lastShown = std::make_shared<clock::time_point>(start - std::chrono::seconds(1));
    return [&err, start, lastShown](int64_t done, int64_t total) {
        const auto now = clock::now();
        // The final call (done reaches total) always prints, so 100% is shown even inside the 200
        // ms window.
        if (done < total && now - *lastShown < std::chrono::milliseconds(200)) return;
        *lastShown = now;
        const double secs = std::chrono::duration<double>(now - start).count();
        // For example, 52,428,800 bytes after 10 s gives 50 / 10 = 5.0 MB/s.
        const double mbs = secs > 0 ? done / 1048576.0 / secs : 0.0;
        char line[96];
        std::snprintf(line, sizeof line, "\r%3d%%  %8.1f MB/s",
                      total ? static_cast<int>(done * 100 / total) : 100, mbs);
        err << line << std::flush;
    };
}

} // namespace

int Run(const Options &Opts, std::ostream &Err) {
    TIsoImage image;
    image.IdVolume = Opts.Label;
    image.IdSystem = "Burned with QuarnelBurn!";
    image.IdPublisher = Opts.Publisher;
    image.IdPreparer = "Prepared with QuarnelBurn";
    image.JolietFileSystem = Opts.Joliet;
    image.RockRidge = Opts.RockRidge;
    // Names Joliet cannot hold whole: kept whole in Rock Ridge, shortened in
    // Joliet and ISO 9660.
    image.OnMessage = [&Err](const std::string &Message, int) {
        // Only messages that start with "NAME SHORTENED" reach the user. All other image messages
        // are dropped.
        if (Message.rfind("NAME SHORTENED", 0) == 0) Err << "quarnel-mkiso: " << Message << "\n";
    };
    image.DateCreation = image.DateModification = Now();
    image.HashFiles = !Opts.Sha256List.empty();

    tools::TPathBuilder project(image, Err, "quarnel-mkiso: ");
    // The output file is excluded so it is never added to its own image when it lies under one of
    // the given folders.
    project.Exclude(Opts.Output);
    // No message is written here when Add fails.
    if (!project.Add(Opts.Paths)) return Status::Failed;
    // The image is laid out before any bytes are written. A failure here reports why through the
    // builder and writes nothing.
    if (std::string why; !image.PrepareFile(why)) {
        project.Fail(why);
        return Status::Failed;
    }

    if (Opts.Progress) image.OnImageProgress = ProgressLine(Err);
    try {
        image.SaveToISOFile(Opts.Output, true);
    } catch (const EInOutError &e) {
        // The newline ends the "\r" progress line before the error line.
        if (Opts.Progress) Err << "\n";
        project.Fail(e.what());
        return Status::Failed;
    }
    if (Opts.Progress) Err << "\n";
    if (image.HashFiles) {
        std::string why;
        // HashFiles is set only when a list path was given, so the digests requested above exist
        // here. If the list cannot be written, the run returns Failed even though the image was
        // written.
        if (!tools::WriteListFile(Opts.Sha256List,
                                  tools::ChecksumList(image.LaidOutFiles(), *image.Digests()),
                                  why)) {
            project.Fail(why);
            return Status::Failed;
        }
    }
    project.ReportOmissions();
    // Omissions are reported only after the image and the list have both succeeded. For example, n
    // = 1 prints "1 entry left out" and returns WithOmissions.
    const size_t n = project.Omissions().size();
    if (n == 0) return Status::Complete;
    Err << "quarnel-mkiso: " << Opts.Output << " written; " << n << (n == 1 ? " entry" : " entries")
        << " left out\n";
    return Status::WithOmissions;
}

} // namespace qb::mkiso
