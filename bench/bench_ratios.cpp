// Five jobs against the tool each is measured by, side by side in one run:
//
//  1. mkiso/cat: `quarnel-mkiso` of a tree of 65,535 entries (255 folders
//     of files of 1 to 4 KiB) against `cat` of the same files into one
//     file on the same disk.  Target: <= 1.1.
//  2. import/isoinfo: `quarnel-drive sessions` of a session of that tree
//     (written by genisoimage -J -R) on a virtual CD-R, through the
//     recorder's library, against `isoinfo -l` of the same image.
//     Target: <= 1.2.
//  3. exec/native: `quarnel-drive burn` of N MiB to a virtual DVD-R under
//     `quarnel-vdrive exec` (SG_IO through the preload library and the
//     device node) against the same burn through the recorder's library.
//     Target: <= 1.05.  The virtual disc lies in memory (/dev/shm) when
//     there is room: both burns write the same bytes, and on a disk that
//     other work shares the write-back of a gigabyte varies more from one
//     run to the next than the two ways differ.
//  4. hashed/plain: the burn of 3. through the library with `--sha256`
//     (the SHA-256 of every file taken from the bytes sent to the drive)
//     against the same burn without.  Target: <= 1.1.  Hashing gives up
//     nothing here: a burn always passes the bytes through its buffer.
//  5. hashed/plain mkiso: `quarnel-mkiso --sha256` of the tree of 1. against
//     `quarnel-mkiso` of it.  Target: <= 1.1.  With hashing the image file
//     is written through the buffer: the in-kernel copy (copy_file_range)
//     that files of 1 MiB and more take otherwise gives way (none of the
//     tree's files is that large).
//
// Each pair runs in turns (A B, then B A, ...) after a warm-up of each, so
// both see the same machine; every round gives one ratio A / B, and the
// median ratio counts, printed with its range.  Wall time is what the
// targets are about; CPU time (the children's, from wait4) is printed
// beside it, since on a shared machine it moves less.  Every timed command
// is checked for what it should have done before a figure is printed.
//
// Usage: bench_ratios BINDIR WORKDIR [MiB] [ROUNDS]   (default 1024 MiB, 7 rounds)
#include "BenchRecorder.h"
#include "VirtualRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace qb::vrec;
using namespace qb::bench;
using Steady = std::chrono::steady_clock;

namespace {

struct Timing {
    double wall = 0, cpu = 0;
    int status = -1;
};

// Runs `command` with /bin/sh, its output to `out`; wall and CPU time of
// the whole process tree that the shell starts.
Timing timed(const std::string &command, const std::string &out = "/dev/null") {
    Timing t;
    const auto t0 = Steady::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string line = command + " > '" + out + "'";
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid > 0 && ::wait4(pid, &status, 0, &use) == pid) {
        t.wall = std::chrono::duration<double>(Steady::now() - t0).count();
        t.cpu = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec +
                use.ru_stime.tv_usec / 1e6;
        t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return t;
}

// The output of a command.
std::string capture(const std::string &command) {
    std::string text;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            text.append(buf, n);
        ::pclose(p);
    }
    return text;
}

size_t lines(const std::string &text, const std::string &startingWith = "") {
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        if (text.compare(at, startingWith.size(), startingWith) == 0) ++n;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return n;
}

std::string quote(const fs::path &p) {
    std::string out = "'";
    for (char c : p.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Contender {
    std::string name;
    std::function<void()> before;    // untimed, before every run
    std::function<Timing()> run;     // the timed run
    std::function<std::string()> ok; // after every run: empty, or what is wrong
};

struct Result {
    double ratio = 0, low = 0, high = 0, cpuRatio = 0, wallA = 0, wallB = 0, cpuA = 0, cpuB = 0;
    bool failed = false;
};

// A against B in turns; the median of the rounds' ratios.
Result sideBySide(const Contender &a, const Contender &b, int rounds) {
    Result r;
    std::vector<double> ratios, cpuRatios, wallA, wallB, cpuA, cpuB;
    auto once = [&](const Contender &c) {
        if (c.before) c.before();
        const Timing t = c.run();
        std::string wrong = t.status == 0 ? c.ok() : "exit status " + std::to_string(t.status);
        if (!wrong.empty()) {
            std::fprintf(stderr, "  %s failed: %s\n", c.name.c_str(), wrong.c_str());
            r.failed = true;
        }
        return t;
    };
    once(a); // warm-up: caches, the page cache, the disk's allocation
    once(b);
    for (int i = 0; i < rounds && !r.failed; ++i) {
        Timing ta, tb;
        if (i % 2 == 0) {
            ta = once(a);
            tb = once(b);
        } else {
            tb = once(b);
            ta = once(a);
        }
        ratios.push_back(ta.wall / tb.wall);
        cpuRatios.push_back(ta.cpu / std::max(tb.cpu, 1e-6));
        wallA.push_back(ta.wall);
        wallB.push_back(tb.wall);
        cpuA.push_back(ta.cpu);
        cpuB.push_back(tb.cpu);
    }
    if (ratios.empty()) return r;
    r.ratio = median(ratios);
    r.low = *std::min_element(ratios.begin(), ratios.end());
    r.high = *std::max_element(ratios.begin(), ratios.end());
    r.cpuRatio = median(cpuRatios);
    r.wallA = median(wallA);
    r.wallB = median(wallB);
    r.cpuA = median(cpuA);
    r.cpuB = median(cpuB);
    return r;
}

void report(const char *what, const Contender &a, const Contender &b, const Result &r,
            double target) {
    std::printf("%s\n", what);
    if (r.failed) {
        std::printf("  not measured: a run failed (see above)\n");
        return;
    }
    std::printf("  %-34s %7.3f s wall  %7.3f s CPU\n", a.name.c_str(), r.wallA, r.cpuA);
    std::printf("  %-34s %7.3f s wall  %7.3f s CPU\n", b.name.c_str(), r.wallB, r.cpuB);
    std::printf("  ratio %.2f (rounds %.2f to %.2f), CPU %.2f; target <= %.2f\n", r.ratio, r.low,
                r.high, r.cpuRatio, target);
}

// The image tree of the first two measures: 65,535 entries with the top
// folder, in 255 folders of 256 files (one fewer in the last) of 1 to 4 KiB.
constexpr int kFolders = 255, kPerFolder = 256, kFiles = kFolders * kPerFolder - 1;
constexpr int kEntries = 1 + kFolders + kFiles;

int64_t makeSmallTree(const fs::path &top) {
    int64_t bytes = 0;
    std::vector<char> pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 2654435761u >> 13);
    // Made once and kept; the mark of a complete tree lies beside it.
    const fs::path mark = top.parent_path() / (top.filename().string() + ".complete");
    const bool made = fs::exists(mark);
    if (!made) fs::remove_all(top);
    for (int i = 0; i < kFiles; ++i) {
        const fs::path dir = top / ("d" + std::to_string(1000 + i / kPerFolder).substr(1));
        const int64_t size = 1024 + (int64_t{i} * 7919) % 3073;
        bytes += size;
        if (made) continue;
        if (i % kPerFolder == 0) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(1000 + i % kPerFolder).substr(1) + ".dat"),
                      std::ios::binary)
            .write(pattern.data(), size);
    }
    if (!made) std::ofstream(mark) << kFiles;
    return bytes;
}

// Writes an image file as the disc's one session, track at once, and closes it.
bool writeSession(const fs::path &store, const fs::path &image) {
    fs::remove_all(store);
    VirtualRecorder vr(store);
    vr.setTimeScale(0);
    vr.insert("0", MediumKind::CdR);
    Run(vr, {0x00, 0, 0, 0, 0, 0}, Direction::None);
    SetTrackAtOnce(vr, false);
    return WriteFile(vr, image, 0) &&
           Run(vr, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Direction::None).ok() &&
           Run(vr, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, Direction::None).ok();
}

// A fresh blank DVD-R in the store's drive 0, with nothing left to write back.
void freshDvd(const fs::path &store) {
    {
        VirtualRecorder vr(store);
        vr.setTimeScale(0);
        vr.insert("0", MediumKind::DvdR);
    }
    ::sync();
}

std::string burnt(const fs::path &store, int64_t bytes) {
    VirtualRecorder vr(store);
    const DriveStatus s = vr.status("0");
    if (!s.disc || s.disc->closedSessions() != 1) return "no closed session on the disc";
    if (int64_t{s.disc->recordedExtent()} * 2048 < bytes) return "fewer blocks than the payload";
    return "";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_ratios BINDIR WORKDIR [MiB] [ROUNDS]\n");
        return 2;
    }
    const fs::path bin = fs::absolute(argv[1]);
    const fs::path work = fs::absolute(argv[2]);
    const int64_t mib = argc > 3 ? std::atoll(argv[3]) : 1024;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
    fs::create_directories(work);
    std::printf("side by side, %d rounds after a warm-up (the import %d); the median ratio of "
                "the rounds counts\n",
                rounds, 3 * rounds);

    // ---- 1. mkiso/cat ----
    const fs::path tree = work / "small" / "small";
    const int64_t treeBytes = makeSmallTree(tree);
    {
        std::string list;
        for (const auto &e : fs::recursive_directory_iterator(tree))
            if (e.is_regular_file()) list += e.path().string() + "\n";
        std::ofstream(work / "small-list.txt") << list;
    }
    const fs::path image = work / "small.iso", catOut = work / "small.cat";
    Contender mkiso{"quarnel-mkiso", [&] { fs::remove(image); },
                    [&] {
                        return timed("exec " + quote(bin / "quarnel-mkiso") + " -o " +
                                     quote(image) + " " + quote(tree));
                    },
                    [&] { return fs::exists(image) ? "" : "no image"; }};
    Contender cat{"cat of the same files", [&] { fs::remove(catOut); },
                  [&] {
                      return timed("exec xargs -d '\\n' cat < " + quote(work / "small-list.txt"),
                                   catOut.string());
                  },
                  [&] {
                      return fs::exists(catOut) &&
                                     static_cast<int64_t>(fs::file_size(catOut)) == treeBytes
                                 ? ""
                                 : "not every byte";
                  }};
    const Result small = sideBySide(mkiso, cat, rounds);
    // Every entry is in the image.
    const size_t listed = lines(capture("isoinfo -J -f -i " + quote(image)));
    report(("1. image of " + std::to_string(kEntries) + " entries (files of 1 to 4 KiB, " +
            std::to_string(treeBytes >> 20) + " MiB): mkiso/cat")
               .c_str(),
           mkiso, cat, small, 1.1);
    if (listed != static_cast<size_t>(kEntries))
        std::printf("  the image lists %zu entries, not %d\n", listed, kEntries);
    fs::remove(catOut);

    // ---- 1b. Rock Ridge/plain: the same image with and without Rock Ridge ----
    const fs::path plainImage = work / "small-plain.iso";
    Contender withRr{"quarnel-mkiso (Rock Ridge)", [&] { fs::remove(image); },
                     [&] {
                         return timed("exec " + quote(bin / "quarnel-mkiso") + " --rock-ridge -o " +
                                      quote(image) + " " + quote(tree));
                     },
                     [&] { return fs::exists(image) ? "" : "no image"; }};
    Contender withoutRr{"quarnel-mkiso --no-rock-ridge", [&] { fs::remove(plainImage); },
                        [&] {
                            return timed("exec " + quote(bin / "quarnel-mkiso") +
                                         " --no-rock-ridge -o " + quote(plainImage) + " " +
                                         quote(tree));
                        },
                        [&] { return fs::exists(plainImage) ? "" : "no image"; }};
    const Result rockRidge = sideBySide(withRr, withoutRr, rounds);
    const size_t listedRr = lines(capture("isoinfo -R -f -i " + quote(image)));
    report(("1b. image of " + std::to_string(kEntries) +
            " entries with Rock Ridge: Rock Ridge/without")
               .c_str(),
           withRr, withoutRr, rockRidge, 1.1);
    if (listedRr != static_cast<size_t>(kEntries))
        std::printf("  the Rock Ridge image lists %zu entries, not %d\n", listedRr, kEntries);
    fs::remove(plainImage);

    // ---- 2. import/isoinfo ----
    const fs::path session = work / "import.iso";
    const fs::path importStore = work / "import-store";
    if (!fs::exists(session) || fs::last_write_time(session) < fs::last_write_time(tree))
        timed("exec genisoimage -quiet -J -R -o " + quote(session) +
              " -graft-points small=" + quote(tree));
    if (!writeSession(importStore, session)) {
        std::fprintf(stderr, "cannot write the session to the virtual CD-R\n");
        return 1;
    }
    const fs::path sessionsOut = work / "sessions.txt";
    const std::string env = "QUARNELBURN_VDRIVE=" + quote(importStore) + " ";
    Contender sessions{
        "quarnel-drive sessions",
        {},
        [&] {
            return timed("cd " + quote(bin) + " && " + env + "exec ./quarnel-drive sessions 0:1:0",
                         sessionsOut.string());
        },
        [&] {
            const size_t n = lines(capture("cat " + quote(sessionsOut)), "  /");
            return n == static_cast<size_t>(kEntries) ? std::string()
                                                      : "listed " + std::to_string(n) + " entries";
        }};
    Contender isoinfo{"isoinfo -l of the image",
                      {},
                      [&] { return timed("exec isoinfo -l -i " + quote(session)); },
                      [] { return std::string(); }};
    // A tenth of a second each: three times the rounds, so that the
    // scheduler's hiccups on a busy machine weigh less.
    const Result imported = sideBySide(sessions, isoinfo, 3 * rounds);
    report(("2. import of a session of " + std::to_string(kEntries) + " entries: import/isoinfo")
               .c_str(),
           sessions, isoinfo, imported, 1.2);

    // ---- 2b. the same Rock Ridge session against isoinfo -R -l ----
    // (The session is genisoimage's -J -R: the import reads its Rock Ridge.)
    Contender isoinfoRr{"isoinfo -R -l of the image",
                        {},
                        [&] { return timed("exec isoinfo -R -l -i " + quote(session)); },
                        [] { return std::string(); }};
    const Result importedRr = sideBySide(sessions, isoinfoRr, 3 * rounds);
    report(("2b. import of a Rock Ridge session of " + std::to_string(kEntries) +
            " entries: import/isoinfo -R")
               .c_str(),
           sessions, isoinfoRr, importedRr, 2.0);

    // ---- 3. exec/native ----
    const fs::path payloadDir = work / "burn-source";
    const fs::path payload = payloadDir / "payload.bin";
    if (!fs::exists(payload) || fs::file_size(payload) != static_cast<uintmax_t>(mib) << 20) {
        fs::create_directories(payloadDir);
        timed("exec head -c " + std::to_string(mib << 20) + " /dev/urandom", payload.string());
    }
    timed("exec cat " + quote(payload)); // in the page cache for both
    fs::path burnStore = work / "burn-store";
    struct statvfs shm {};
    if (::statvfs("/dev/shm", &shm) == 0 &&
        static_cast<uint64_t>(shm.f_bavail) * shm.f_frsize > (static_cast<uint64_t>(mib) << 21))
        burnStore = "/dev/shm/quarnelburn-bench-" + std::to_string(::getpid());
    const std::string burnEnv = "QUARNELBURN_VDRIVE=" + quote(burnStore) + " ";
    // Native: the library beside the program fronts the recorder.  Under
    // exec the program runs from a folder without it, so it finds no
    // library and talks SG_IO to /dev/sr0.
    Contender native{"quarnel-drive burn", [&] { freshDvd(burnStore); },
                     [&] {
                         return timed("cd " + quote(bin) + " && " + burnEnv +
                                      "exec ./quarnel-drive burn 0:1:0 " + quote(payloadDir));
                     },
                     [&] { return burnt(burnStore, mib << 20); }};
    Contender underExec{"the same under quarnel-vdrive exec", [&] { freshDvd(burnStore); },
                        [&] {
                            return timed("cd " + quote(work) + " && " + burnEnv + "exec " +
                                         quote(bin / "quarnel-vdrive") + " exec -- " +
                                         quote(bin / "quarnel-drive") + " burn 0:1:0 " +
                                         quote(payloadDir));
                        },
                        [&] { return burnt(burnStore, mib << 20); }};
    const Result burn = sideBySide(underExec, native, rounds);
    report(("3. burn of " + std::to_string(mib) + " MiB to a virtual DVD-R (disc in " +
            burnStore.parent_path().string() + "): exec/native")
               .c_str(),
           underExec, native, burn, 1.05);

    // ---- 4. hashed/plain burn ----
    const fs::path burnSums = work / "burn-sums.txt";
    const std::string payloadSum = capture("sha256sum " + quote(payload)).substr(0, 64);
    Contender hashedBurn{"quarnel-drive burn --sha256",
                         [&] {
                             freshDvd(burnStore);
                             fs::remove(burnSums);
                         },
                         [&] {
                             return timed("cd " + quote(bin) + " && " + burnEnv +
                                          "exec ./quarnel-drive burn 0:1:0 --sha256 " +
                                          quote(burnSums) + " " + quote(payloadDir));
                         },
                         [&] {
                             const std::string wrong = burnt(burnStore, mib << 20);
                             if (!wrong.empty()) return wrong;
                             const std::string list = capture("cat " + quote(burnSums));
                             return lines(list) == 1 && list.compare(0, 64, payloadSum) == 0
                                        ? std::string()
                                        : "the list does not hold the payload's SHA-256";
                         }};
    const Result hashedBurning = sideBySide(hashedBurn, native, rounds);
    report(
        ("4. burn of " + std::to_string(mib) + " MiB to a virtual DVD-R with SHA-256: hashed/plain")
            .c_str(),
        hashedBurn, native, hashedBurning, 1.1);
    fs::remove_all(burnStore);
    fs::remove(burnSums);

    // ---- 5. hashed/plain mkiso ----
    const fs::path mkisoSums = work / "small-sums.txt";
    Contender hashedMkiso{
        "quarnel-mkiso --sha256",
        [&] {
            fs::remove(image);
            fs::remove(mkisoSums);
        },
        [&] {
            return timed("exec " + quote(bin / "quarnel-mkiso") + " --sha256 " + quote(mkisoSums) +
                         " -o " + quote(image) + " " + quote(tree));
        },
        [&] {
            return fs::exists(image) &&
                           lines(capture("cat " + quote(mkisoSums))) == static_cast<size_t>(kFiles)
                       ? std::string()
                       : "no image, or not every file in the list";
        }};
    const Result hashedSmall = sideBySide(hashedMkiso, mkiso, rounds);
    report(("5. image of " + std::to_string(kEntries) + " entries with SHA-256: hashed/plain mkiso")
               .c_str(),
           hashedMkiso, mkiso, hashedSmall, 1.1);
    fs::remove(mkisoSums);

    std::printf("ratios: mkiso/cat %.2f, Rock Ridge/without %.2f, import/isoinfo %.2f, "
                "import/isoinfo -R %.2f, exec/native %.2f, hashed/plain burn %.2f, "
                "hashed/plain mkiso %.2f\n",
                small.ratio, rockRidge.ratio, imported.ratio, importedRr.ratio, burn.ratio,
                hashedBurning.ratio, hashedSmall.ratio);
    return small.failed || rockRidge.failed || imported.failed || importedRr.failed ||
                   burn.failed || hashedBurning.failed || hashedSmall.failed
               ? 1
               : 0;
}
