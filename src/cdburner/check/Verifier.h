// Reading back the files of a session and proving them against the digests
// taken while they were written.  The files are read in sector order, in
// large transfers that join neighbouring files, so that a drive streams
// instead of seeking; a transfer that fails is read again sector by sector,
// so that exactly the files holding an unreadable sector are named.
#pragma once

#include "Sha256.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qb {

inline constexpr uint32_t VerifySectorBytes = 2048;

// Where a drive or an image file gives sectors from.
class TSectorReader {
public:
    struct TResult {
        bool Ok = true;
        std::string Error; // why not, when not Ok
    };
    virtual ~TSectorReader() = default;
    // Reads Count sectors from Lba on into Buffer (Count * 2048 bytes).  Fails
    // when any of them cannot be read.
    virtual TResult Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) = 0;
};

// A reader over a function that says only whether all sectors were read
// (the form the session import reads sectors in).
class TFunctionSectorReader : public TSectorReader {
public:
    using TFunction = std::function<bool(uint32_t Lba, uint32_t Count, uint8_t *Buffer)>;
    explicit TFunctionSectorReader(TFunction Read) : Fn(std::move(Read)) {}
    TResult Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) override;

private:
    TFunction Fn;
};

// A stretch of a file's bytes on the disc: Length bytes from the start of
// sector Lba on.
struct TFileExtent {
    uint32_t Lba = 0;
    uint64_t Length = 0;
};

struct TVerifyFile {
    std::string Path;
    uint64_t Size = 0;
    std::vector<TFileExtent> Extents; // in the file's own order
    // The digest taken when the file was written; none for a disc without
    // a catalog, whose files can only be shown to be readable.
    std::optional<TSha256Digest> Expected;
};

enum class TVerifyStatus {
    Verified,   // read completely and equal to the expected digest
    Readable,   // read completely; no digest to compare with
    Differs,    // read completely and not equal, or its extents do not hold its size
    Unreadable, // a sector could not be read (BadLba)
    NotChecked, // cancelled before this file was finished
};

const char *VerifyStatusName(TVerifyStatus Status);

struct TFileVerdict {
    TVerifyStatus Status = TVerifyStatus::NotChecked;
    TSha256Digest Actual{}; // of the bytes read, when read completely
    uint32_t BadLba = 0;    // the first unreadable sector, when Unreadable
    std::string Detail;     // the reader's error, or why the file differs
};

struct TVerifyProgress {
    uint64_t BytesDone = 0;
    uint64_t BytesTotal = 0;
    size_t FilesDone = 0;
    size_t FilesTotal = 0;
};

struct TVerifyOptions {
    // Sectors per read; neighbouring files share a transfer.
    uint32_t TransferSectors = 64;
    // Set from any thread to stop; the files not finished stay NotChecked.
    const std::atomic<bool> *Cancel = nullptr;
    std::function<void(const TVerifyProgress &)> OnProgress;
    // Each file's verdict as soon as it is known (Index into the input).
    std::function<void(size_t Index, const TFileVerdict &)> OnFile;
};

struct TVerifyReport {
    std::vector<TFileVerdict> Files; // parallel to the input
    bool Cancelled = false;
    size_t Verified = 0;   // Verified
    size_t Readable = 0;   // Readable
    size_t Failed = 0;     // Differs or Unreadable
    size_t NotChecked = 0; // NotChecked
};

TVerifyReport VerifyFiles(const std::vector<TVerifyFile> &Files, TSectorReader &Reader,
                          const TVerifyOptions &Options = {});

// ---- Intact earlier copies -------------------------------------------------

// One file of a session as checked: its path, where it lies and its verdict.
struct TCheckedFile {
    std::string Path;
    uint32_t FirstSector = 0;
    std::optional<TSha256Digest> Sha256; // as the catalog gives it
    TVerifyStatus Status = TVerifyStatus::NotChecked;
    uint32_t BadLba = 0; // when Unreadable
};

struct TCheckedSession {
    std::string DiscId;
    int Session = 0;
    std::vector<TCheckedFile> Files;
};

struct TEarlierCopy {
    std::string DiscId;
    int Session = 0;
    uint32_t FirstSector = 0;
    bool SameContent = false; // its digest is the one the damaged file should have
};

struct TDamagedFile {
    std::string DiscId;
    int Session = 0;
    std::string Path;
    TVerifyStatus Status = TVerifyStatus::Differs;
    uint32_t BadLba = 0;
    std::vector<TEarlierCopy> IntactCopies; // newest first
};

// Every file that differs or cannot be read, each with the sessions before
// it (in the order given, oldest first) that hold the same path verified
// against its digest.  A copy that lies in the damaged file's own sectors
// (an earlier session's entry for the very same data) is no copy and is
// left out, and so is an older session's entry for sectors already named;
// a file that was only shown readable is not counted as intact.
std::vector<TDamagedFile>
DamagedWithIntactCopies(const std::vector<TCheckedSession> &SessionsOldestFirst);

} // namespace qb
