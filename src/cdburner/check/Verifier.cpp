/*
 * Checks files on a disc by reading their sectors through a TSectorReader, hashing them with
 * SHA-256 and comparing the digests with the expected ones; it also finds intact earlier copies of
 * damaged files. VerifyFiles merges every file's extents into runs of needed sectors and visits
 * the files in order of their first sector. One TWindow, shared by all files, reads at most
 * TransferSectors at a time and never past the end of a run. When a transfer fails, it reads again
 * sector by sector to mark just the bad ones. Progress and per-file callbacks are made
 * synchronously, and the cancel flag is polled between files and between transfers.
 * DamagedWithIntactCopies works only on verdicts already gathered, oldest session first.
 */
#include "Verifier.h"

#include <algorithm>
#include <numeric>

namespace qb {

const char *VerifyStatusName(TVerifyStatus Status) {
    switch (Status) {
    case TVerifyStatus::Verified:
        return "verified";
    case TVerifyStatus::Readable:
        return "readable";
    case TVerifyStatus::Differs:
        return "differs";
    case TVerifyStatus::Unreadable:
        return "unreadable";
    case TVerifyStatus::NotChecked:
        return "not checked";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

// A default-built TResult is returned when Fn succeeds.
TSectorReader::TResult TFunctionSectorReader::Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) {
    if (Fn(Lba, Count, Buffer)) return {};
    if (Count == 1) return {false, "sector " + std::to_string(Lba) + " cannot be read"};
    // The last sector is computed in 64 bits so that it cannot wrap: Lba 4294967295 with Count 2
    // gives 4294967296.
    return {false, "sectors " + std::to_string(Lba) + " to " +
                       std::to_string(uint64_t(Lba) + Count - 1) + " cannot be read"};
}

namespace {

// Addresses are 32-bit. Extents ending beyond 2^32 are left out of the runs here, and VerifyFiles
// marks their files Differs without reading them.
constexpr uint64_t AddressLimit = uint64_t(1) << 32;

// Rounds up: one byte, or exactly one sector's worth, needs one sector; one sector plus a byte
// needs two.
uint64_t SectorsFor(uint64_t Bytes) {
    return (Bytes + VerifySectorBytes - 1) / VerifySectorBytes;
}

struct TRange {
    uint64_t Start = 0, End = 0; // sectors [Start, End)
};

// The sectors that any file needs, joined where they touch: a transfer never
// runs past the end of the run it starts in, so nothing is read that no file
// holds (a gap may be unwritten or unreadable without harming any file).
std::vector<TRange> NeededRuns(const std::vector<TVerifyFile> &Files) {
    std::vector<TRange> Runs;
    for (const TVerifyFile &File : Files)
        for (const TFileExtent &Extent : File.Extents)
            if (Extent.Length > 0 && Extent.Lba + SectorsFor(Extent.Length) <= AddressLimit)
                Runs.push_back({Extent.Lba, Extent.Lba + SectorsFor(Extent.Length)});
    std::sort(Runs.begin(), Runs.end(),
              [](const TRange &A, const TRange &B) { return A.Start < B.Start; });
    std::vector<TRange> Joined;
    for (const TRange &Run : Runs) {
        // Runs that touch (Start equal to the previous End) are joined as well as overlapping
        // ones. The max keeps a contained run from cutting the joined one short: [10,20), [15,18),
        // [20,25) become [10,25).
        if (!Joined.empty() && Run.Start <= Joined.back().End)
            Joined.back().End = std::max(Joined.back().End, Run.End);
        else
            Joined.push_back(Run);
    }
    return Joined;
}

// The sectors of one transfer, with the ones that could not be read marked.
class TWindow {
public:
    // A TransferSectors of 0 becomes 1, so every Hold reads at least one sector.
    TWindow(TSectorReader &From, std::vector<TRange> Needed, uint32_t TransferSectors)
        : Reader(From), Runs(std::move(Needed)), Transfer(std::max<uint32_t>(TransferSectors, 1)),
          Buffer(size_t(Transfer) * VerifySectorBytes) {}

    // Makes sure sector Lba is held; it must lie in one of the runs.
    void Hold(uint64_t Lba) {
        // A sector already held is not read again, so files that share or abut sectors reuse the
        // same transfer.
        if (Count > 0 && Lba >= Start && Lba < Start + Count) return;
        // The run before the first one starting after Lba holds Lba if Lba lies below its End. The
        // transfer stops at that run's End or after Transfer sectors, whichever comes first: run
        // [100,130), Transfer 16, Lba 120 reads 10 sectors. An Lba in no run reads one.
        auto Run =
            std::upper_bound(Runs.begin(), Runs.end(), Lba,
                             [](uint64_t Value, const TRange &R) { return Value < R.Start; });
        uint64_t End = Lba + 1;
        if (Run != Runs.begin() && Lba < std::prev(Run)->End)
            End = std::min(std::prev(Run)->End, Lba + Transfer);
        Start = Lba;
        Count = uint32_t(End - Lba);
        // Bad and Errors are indexed from Start and reset on every transfer.
        Bad.assign(Count, false);
        Errors.assign(Count, std::string());
        TSectorReader::TResult Result = Reader.Read(uint32_t(Start), Count, Buffer.data());
        if (Result.Ok) return;
        // Find out which sectors are at fault, so that the neighbours that
        // shared the transfer are judged on their own sectors.
        for (uint32_t I = 0; I < Count; ++I) {
            TSectorReader::TResult One =
                Reader.Read(uint32_t(Start + I), 1, Buffer.data() + size_t(I) * VerifySectorBytes);
            if (!One.Ok) {
                Bad[I] = true;
                // A single-sector read with no text of its own takes the failed transfer's error.
                Errors[I] = One.Error.empty() ? Result.Error : One.Error;
            }
        }
    }

    uint64_t First() const { return Start; }
    uint64_t End() const { return Start + Count; }
    // These accessors are valid only for Lba in [First(), End()) after Hold.
    bool IsBad(uint64_t Lba) const { return Bad[size_t(Lba - Start)]; }
    const std::string &Error(uint64_t Lba) const { return Errors[size_t(Lba - Start)]; }
    const uint8_t *Data(uint64_t Lba) const {
        return Buffer.data() + size_t(Lba - Start) * VerifySectorBytes;
    }

private:
    TSectorReader &Reader;
    std::vector<TRange> Runs;
    uint32_t Transfer;
    std::vector<uint8_t> Buffer;
    uint64_t Start = 0;
    uint32_t Count = 0;
    std::vector<bool> Bad;
    std::vector<std::string> Errors;
};

// Yields 0 for a file with no non-empty extent, so such files sort first.
uint64_t FirstSectorOf(const TVerifyFile &File) {
    for (const TFileExtent &Extent : File.Extents)
        if (Extent.Length > 0) return Extent.Lba;
    return 0;
}

} // namespace

TVerifyReport VerifyFiles(const std::vector<TVerifyFile> &Files, TSectorReader &Reader,
                          const TVerifyOptions &Options) {
    TVerifyReport Report;
    Report.Files.resize(Files.size());

    // Files are visited in order of their first sector so that reads move forward across the disc.
    // Equal first sectors keep the input order, and Report.Files stays indexed as Files.
    std::vector<size_t> Order(Files.size());
    std::iota(Order.begin(), Order.end(), size_t(0));
    std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) {
        return FirstSectorOf(Files[A]) < FirstSectorOf(Files[B]);
    });

    TVerifyProgress Progress;
    Progress.FilesTotal = Files.size();
    for (const TVerifyFile &File : Files)
        Progress.BytesTotal += File.Size;

    auto Cancelled = [&] {
        return Options.Cancel && Options.Cancel->load(std::memory_order_relaxed);
    };
    auto Report_ = [&] {
        if (Options.OnProgress) Options.OnProgress(Progress);
    };

    TWindow Window(Reader, NeededRuns(Files), Options.TransferSectors);
    TSha256 Hash;

    for (size_t Index : Order) {
        if (Cancelled()) {
            Report.Cancelled = true;
            break;
        }
        const TVerifyFile &File = Files[Index];
        TFileVerdict &Verdict = Report.Files[Index];
        // The hash restarts for each file; a file left Unreadable or Differs never reaches Final.
        Hash.Reset();

        uint64_t Held = 0, FileBytesDone = 0;
        bool Fits = true;
        for (const TFileExtent &Extent : File.Extents) {
            Held += Extent.Length;
            if (Extent.Length > 0 && Extent.Lba + SectorsFor(Extent.Length) > AddressLimit)
                Fits = false;
        }
        // When the extents do not add up to the size, the file is judged Differs without reading a
        // sector.
        if (Held != File.Size || !Fits) {
            Verdict.Status = TVerifyStatus::Differs;
            Verdict.Detail = !Fits ? "an extent runs past the last sector a disc can address"
                                   : "its extents hold " + std::to_string(Held) +
                                         " bytes, its size is " + std::to_string(File.Size);
        } else {
            bool Stopped = false;
            Verdict.Status = TVerifyStatus::Verified;
            for (const TFileExtent &Extent : File.Extents) {
                uint64_t Remaining = Extent.Length;
                uint64_t Lba = Extent.Lba;
                while (Remaining > 0) {
                    if (Cancelled()) {
                        Stopped = true;
                        break;
                    }
                    Window.Hold(Lba);
                    // Feed the longest stretch of this extent the window
                    // holds, up to the first bad sector.
                    uint64_t Last = std::min(Window.End(), Lba + SectorsFor(Remaining));
                    uint64_t Good = Lba;
                    while (Good < Last && !Window.IsBad(Good))
                        ++Good;
                    uint64_t Bytes = std::min(Remaining, (Good - Lba) * VerifySectorBytes);
                    Hash.Update(Window.Data(Lba), size_t(Bytes));
                    Remaining -= Bytes;
                    FileBytesDone += Bytes;
                    Progress.BytesDone += Bytes;
                    // The good bytes before the bad sector are already hashed and counted in
                    // progress. BadLba records the first unreadable sector of the file, and the
                    // rest of the file is skipped.
                    if (Good < Last) {
                        Verdict.Status = TVerifyStatus::Unreadable;
                        Verdict.BadLba = uint32_t(Good);
                        Verdict.Detail = Window.Error(Good);
                        break;
                    }
                    // After a stretch that ended at Window.End(), the next Hold reads the transfer
                    // that follows.
                    Lba = Good;
                    Report_();
                }
                if (Stopped || Verdict.Status == TVerifyStatus::Unreadable) break;
            }
            // On cancellation mid-file, the verdict is reset to its default and the file gets no
            // OnFile call and no progress for its remaining bytes.
            if (Stopped) {
                Verdict = TFileVerdict{};
                Report.Cancelled = true;
                break;
            }
            // Only a file whose every sector was read gets here. It becomes Readable when there is
            // no expected digest to compare with.
            if (Verdict.Status == TVerifyStatus::Verified) {
                Verdict.Actual = Hash.Final();
                if (!File.Expected)
                    Verdict.Status = TVerifyStatus::Readable;
                else if (*File.Expected != Verdict.Actual) {
                    Verdict.Status = TVerifyStatus::Differs;
                    Verdict.Detail = "SHA-256 " + Sha256Hex(Verdict.Actual) + " instead of " +
                                     Sha256Hex(*File.Expected);
                }
            }
        }
        // The whole file counts as done whatever became of it, so that
        // progress reaches its end.
        Progress.BytesDone += File.Size - std::min(FileBytesDone, File.Size);
        ++Progress.FilesDone;
        if (Options.OnFile) Options.OnFile(Index, Verdict);
        Report_();
    }

    // Files never reached because of cancellation keep their default verdict and are counted under
    // its status.
    for (const TFileVerdict &Verdict : Report.Files) {
        switch (Verdict.Status) {
        case TVerifyStatus::Verified:
            ++Report.Verified;
            break;
        case TVerifyStatus::Readable:
            ++Report.Readable;
            break;
        case TVerifyStatus::Differs:
        case TVerifyStatus::Unreadable:
            ++Report.Failed;
            break;
        case TVerifyStatus::NotChecked:
            ++Report.NotChecked;
            break;
        }
    }
    return Report;
}

// For each Differs or Unreadable file, lists the Verified files with the same path in earlier
// sessions as intact copies.
std::vector<TDamagedFile>
DamagedWithIntactCopies(const std::vector<TCheckedSession> &SessionsOldestFirst) {
    std::vector<TDamagedFile> Damaged;
    for (size_t S = 0; S < SessionsOldestFirst.size(); ++S) {
        const TCheckedSession &Session = SessionsOldestFirst[S];
        for (const TCheckedFile &File : Session.Files) {
            if (File.Status != TVerifyStatus::Differs && File.Status != TVerifyStatus::Unreadable)
                continue;
            TDamagedFile Entry{Session.DiscId, Session.Session, File.Path,
                               File.Status,    File.BadLba,     {}};
            // E runs from S-1 down to 0, so the newest earlier sessions are listed first.
            for (size_t E = S; E-- > 0;) {
                const TCheckedSession &Earlier = SessionsOldestFirst[E];
                for (const TCheckedFile &Copy : Earlier.Files) {
                    if (Copy.Path != File.Path || Copy.Status != TVerifyStatus::Verified) continue;
                    // The same disc and first sector means the damaged copy itself, named again by
                    // a later session.
                    if (Earlier.DiscId == Session.DiscId && Copy.FirstSector == File.FirstSector)
                        continue;
                    // Sessions without a catalog list every file again; the
                    // same sectors named by an older session are the same copy.
                    bool Known = false;
                    for (const TEarlierCopy &Seen : Entry.IntactCopies)
                        Known = Known || (Seen.DiscId == Earlier.DiscId &&
                                          Seen.FirstSector == Copy.FirstSector);
                    if (Known) continue;
                    // The last field is true only when both digests are present and equal; a
                    // verified copy with different content is still listed.
                    Entry.IntactCopies.push_back(
                        {Earlier.DiscId, Earlier.Session, Copy.FirstSector,
                         File.Sha256 && Copy.Sha256 && *File.Sha256 == *Copy.Sha256});
                }
            }
            Damaged.push_back(std::move(Entry));
        }
    }
    return Damaged;
}

} // namespace qb
