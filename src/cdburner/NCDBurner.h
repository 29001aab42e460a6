// TNCDBurner: the burner component.
//
// It holds the image builder: the image tree (shared by every instance of the
// process, see ImageTree.h), the volume layout (Prepare), the volume
// structures written into HeaderStream, and the image stream that becomes an
// ISO image file or a disc session.  Builder methods answer with booleans or
// small integers and report through DebugMsg; input/output failures of the
// image file writer are thrown as EInOutError.
#pragma once

#include "CacheThread.h"
#include "DateTime.h"
#include "ImageTree.h"
#include "ScsiDevice.h"
#include "SearchRec.h"
#include "SectorSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qb {

class TNCDBurner;

// (Sender, FullPath, LongFileName, ShortFileName, DateTime, Attr, FileSize, Skip)
using TAddFileEvent = std::function<void(
    TNCDBurner *Sender, const std::string &FullPath, std::string &LongFileName,
    std::string &ShortFileName, TDateTime &DateTime, int32_t Attr, int64_t FileSize, bool &Skip)>;
// (Sender, LongName, ShortName, Skip)
using TAddDirEvent = std::function<void(TNCDBurner *Sender, std::string &LongName,
                                        std::string &ShortName, bool &Skip)>;
// (Sender, Error): the burn has ended; Error is empty on success.
using TWriteDoneEvent = std::function<void(TNCDBurner *Sender, const std::string &Error)>;
using TNotifyEvent = std::function<void(TNCDBurner *Sender)>;
// Bytes of the image file written so far, of the total.
using TImageProgressEvent = std::function<void(int64_t Done, int64_t Total)>;

// An input/output failure while an image is written; the text names the file.
class EInOutError : public std::runtime_error {
public:
    EInOutError(const std::string &Message, std::string FileName)
        : std::runtime_error(Message), File(std::move(FileName)) {}
    std::string File;
};

constexpr int SectorSize = 2048;
constexpr int PostGapSectors = 300;

// What the last session import did, beyond the entries it added: whether it
// found a volume and read its root, what it passed over and whether a limit
// stopped it before the end.  The caller decides from it whether the import
// may stand for the earlier session (a continuation that carries a cut
// import forward would silently drop the files beyond the cut).
struct TImportReport {
    int Session = 0;
    bool VolumeFound = false; // a volume descriptor was found
    bool Joliet = false;      // read from the Joliet hierarchy
    bool RootRead = false;    // its root directory was read
    int64_t Entries = 0;      // files and folders taken into the tree
    // Entries left out, one "path: reason" line each (the first 1000).
    std::vector<std::string> PassedOver;
    int64_t PassedOverCount = 0;
    // A limit stopped the import: what lies beyond it is missing.
    bool Cut = false;
    std::string CutReason;

    void PassOver(const std::string &Path, const std::string &Reason);
    void CutBy(const std::string &Reason);
    // The session was read completely and holds nothing.
    bool ReallyEmpty() const;
};

class TNCDBurner : public TSCSIDevice {
public:
    TNCDBurner();
    ~TNCDBurner() override;

    // ---- Image tree -------------------------------------------------------
    bool ClearAll();
    bool Initialize();
    int GetDirsCount() const;
    int GetFilesCount() const;
    TDEntry *FindDir(const std::string &Path) const;
    TFEntry *FindFile(const TDEntry *Dir, const std::string &Name) const;
    TDEntry *CreateDir(TDEntry *Parent, const std::string &Name, int32_t Attr);
    TDEntry *CreateDir(TDEntry *Parent, const TSearchRec &Rec);
    // 1 inserted (or refused by the tree), 0 destination missing, -1 source missing.
    int InsertFile(const std::string &DestPath, const std::string &SourceFile, bool KeepPath);
    bool InsertFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                    int32_t ImportedExtent, bool ArchiveMark);
    bool RemoveFile(const std::string &DirPath, const std::string &Name);
    static std::string MakeShortName(const std::string &Name);

    // The root of the shared tree (the tree outlives any one instance).
    TDEntry *RootDir() const { return ImageTree().Root(); }
    int16_t ImportSessionNumber = 0;

    // ---- Layout -----------------------------------------------------------
    // For a burn (ForImageFile false) the drive is held for this burner
    // first (see HoldDrive), then the disc is checked: a disc whose last
    // session was left unfinished, or a continuation whose import could not
    // stand for the earlier session, is refused.  With Joliet, a tree
    // holding a name too long for a Joliet record (added while Joliet was
    // off) is refused too, burn or image file.  PrepareError then says why,
    // nothing is laid out, the result is false and BurnCD refuses.
    bool Prepare(bool ForImageFile, TDEntry *ImportTarget);
    // Why the last Prepare refused the burn; empty when it did not.
    std::string PrepareError;
    // A continuation may carry forward an import that a limit cut short
    // (the files beyond the cut are then missing from the new session).
    bool AcceptIncompleteImport = false;
    // Lays the tree out for a session that starts at sector Start and writes
    // the leading sectors into HeaderStream (Prepare's work after the drive
    // has been asked where the session starts).
    void LayOut(uint32_t Start);
    int64_t GetImageSize() const;

    uint32_t SessionStart = 0;
    int64_t PathTableSize = 0, PathTableSizeJ = 0;
    uint32_t PathTableL = 0, PathTableM = 0, PathTableLJ = 0, PathTableMJ = 0;
    uint32_t DirRecordsStart = 0, DirRecordsStartJ = 0;
    int64_t DirRecordsSize = 0, DirRecordsSizeJ = 0;
    uint32_t FirstFileSector = 0;
    uint32_t FileSectors = 0;
    int64_t EndSector = 0;
    int64_t ImageSize = 0;

    // Size computations, matching the writers byte for byte.
    int64_t PathTableWidth() const;
    int64_t PathTableWidthJ() const;
    static int64_t FileAndDirDescriptorWidth(const TDEntry *Dir);
    static int64_t FileAndDirDescriptorWidthJ(const TDEntry *Dir);

    // ---- Volume structures (append to HeaderStream) -----------------------
    void WriteVolumeDescriptor(bool Joliet);
    void WriteTVD();
    void WritePathTable(uint32_t FirstSector, bool BigEndian);
    void WritePathTableJ(uint32_t FirstSector, bool BigEndian);
    void WriteFileAndDirDescriptor(uint32_t FirstSector, uint32_t FirstFile);
    void WriteFileAndDirDescriptorJ(uint32_t FirstSector, uint32_t FirstFile);

    std::vector<uint8_t> HeaderStream;

    // ---- Image stream -----------------------------------------------------
    // Writes the prepared image to FileName (under a temporary name in the
    // same folder, renamed when complete).  Throws EInOutError.
    bool SaveToISOFile(const std::string &FileName, bool Direct);
    // Read-ahead cache fill in percent (0 while no cache exists).
    int BufferProgress() const;
    // Held / CacheSize in percent, rounded to the nearest (halves to even).
    static int BufferPercent(int64_t Held, int64_t CacheSize);

    // ---- Burn ---------------------------------------------------------------
    // Burns the prepared image to the selected drive from SessionStart on.
    // Returns at once; the outcome arrives through OnWriteDone, called on the
    // burn thread (or on this thread when the burn cannot start: then the
    // result is false).  OnFinalizingTrack runs on the burn thread as well.
    bool BurnCD();
    bool DoBurn(bool ToFile);
    // Asks a running burn to stop; it ends with "OPERATION ABORTED BY USER".
    void AbortBurn();
    bool Burning() const { return Burning_.load(); }
    // Waits until the burn thread has ended (after OnWriteDone); not to be
    // called from an OnWriteDone handler.
    void WaitForBurn();
    // Asks the drive for the next writable address into SessionStart.
    bool GetNextWritableAddress();
    // The disc's last session was left open by a burn that did not end
    // (READ DISC INFORMATION: incomplete or damaged); a new session written
    // there would join that broken one.
    bool LastSessionUnfinished();
    // Closes an unfinished last session as it stands (its track, then the
    // session, leaving room for a further session unless FinalizeDisc), so
    // that the disc can be read and continued again.  False with LastError
    // when the drive refuses, the drive is held by another burn, or this
    // burner is burning.
    bool CloseUnfinishedSession();
    // Closes the session (CLOSE TRACK/SESSION, at once, then waiting for the
    // drive), trying again within CloseRetryTime while the drive answers
    // "operation in progress" and neither a stop nor a lost disc or drive
    // ends it; then waits for the drive.  False with the close's own
    // explanation in Why.  The burn's end and CloseUnfinishedSession use it.
    bool CloseSessionAndWait(std::string &Why);

    std::string GetCurrentFile() const;

    std::atomic<int64_t> BytesWritten{0};
    TWriteDoneEvent OnWriteDone;
    TNotifyEvent OnFinalizingTrack;
    bool PerformOPC = false;
    // Milliseconds between retries of a write the drive answered busy or
    // not ready (10000 tries), and between tries of a session close the
    // drive answered "operation in progress".
    uint32_t BusyRetryDelay = 10;
    uint32_t CloseRetryDelay = 1000;
    // How long a session close the drive answers "operation in progress" is
    // tried again (the close's own wait for the drive).
    std::chrono::milliseconds CloseRetryTime{240000};
    // How long the writer waits for data from the read-ahead cache.
    std::chrono::milliseconds DataTimeout{std::chrono::minutes(10)};

    // ---- Session import ---------------------------------------------------
    // Imports session Session (1 the first, -1 the last) from the disc in the
    // drive into Dir; the session's start comes from the TOC.
    bool ImportSession(int8_t Session, TDEntry *Dir);
    // Imports the session whose volume descriptors follow sector Start + 16
    // into Dir (none: the root); Session numbers the messages.  The Joliet
    // hierarchy is preferred; the disc is untrusted input throughout.
    bool ImportSessionAt(uint32_t Start, int Session, TDEntry *Dir);
    bool ImportSessionDirectoryJ(uint32_t Sector, uint32_t Size, TDEntry *Dir);
    bool ImportSessionDirectory(uint32_t Sector, uint32_t Size, TDEntry *Dir);
    // Copies an imported file's data to DestFile, which appears only when
    // every sector was read.  False (and a DebugMsg line) when a read fails;
    // destination errors throw EInOutError.
    bool ExtractFile(const TFEntry *Entry, const std::string &DestFile);
    // The last session imported: its first sector and its volume size in
    // sectors (from its volume descriptor).
    uint32_t ImportedStart = 0;
    uint32_t ImportedVolumeSize = 0;
    TImportReport ImportReport;
    // Where imports read sectors from; unset, the drive is read.
    TSectorSource SectorSource;

    // ---- Published properties of the image builder -------------------------
    std::string IdVolume, IdSystem, IdVolumeSet, IdPublisher, IdPreparer, IdApplication;
    std::string FileCopyright, FileAbstract, FileBibliographic;
    TDateTime DateCreation = 0, DateModification = 0, DateEffective = 0, DateExpiration = 0;
    bool JolietFileSystem = true;
    bool ReplaceFile = false;
    bool WritePostGap = true;
    std::string ISOFileName;
    TAddFileEvent OnAddFile;
    TAddDirEvent OnAddDir;
    TImageProgressEvent OnImageProgress;

    int64_t GetCacheSize() const { return CacheSize; }
    void SetCacheSize(int64_t Value);

    // Flags the burn uses (kept here until the burn pipeline owns them);
    // UnderrunProtection lives in TSCSIDevice.
    bool FinalizeTrack = true;

protected:
    // Appends the file data of the image stream to the open descriptor fd.
    void WriteFiles(int Fd, const std::string &TargetName, int64_t &Done, int64_t Total);
    // A builder diagnostic line (gated by DoDebug).
    void BuilderMsg(const std::string &Message, int Level);

    int64_t CacheSize = 0;
    // The read-ahead cache of the running (or last) burn.  Owned here and
    // released only on the thread that owns the component, so that progress
    // can be read while the burn runs.
    std::unique_ptr<TCacheThread> Cache;

    // Reads sectors for the import (SectorSource, or the drive).
    bool ReadSectors(uint32_t Sector, uint32_t Count, uint8_t *Buffer);
    // How many sectors of a directory one read of the import takes.
    uint32_t DirectoryReadSectors();
    // The stretches [first, end) of the disc that hold recorded sectors,
    // one per track, from the drive.
    std::vector<std::pair<uint32_t, uint32_t>> RecordedAreas();
    // The data of Size bytes from Extent lies inside the volume being
    // imported and, when the recorded stretches are known, inside one of them.
    bool DataRecorded(uint32_t Extent, uint64_t Size) const;
    // The builder's last refusal (kept whether DoDebug shows it or not).
    std::string LastRefusal_;

private:
    void WriteThread(int64_t Sectors);
    std::string OverwrittenImport() const;
    void SetCurrentFile(const std::string &Path);

    std::thread BurnThread_;
    std::atomic<bool> Burning_{false};
    std::atomic<bool> StopBurn_{false};
    mutable std::mutex BurnLock_; // CurrentFile and the event calls
    std::string CurrentFile_;

    bool ImportTree(bool Joliet, uint32_t Sector, uint32_t Size, TDEntry *Dir);
    // Checks the disc and imports the earlier session for a burn; false with
    // PrepareError when the burn must not go on.
    bool CheckDiscForBurn(TDEntry *ImportTarget);
    // The path of an entry whose Joliet record would pass 255 bytes, or
    // empty when every one fits.
    std::string NameTooLongForJoliet() const;

    std::vector<std::pair<uint32_t, uint32_t>> recorded_; // while importing from the drive
    uint64_t importVolumeEnd_ = 0;
    void OrderDirectories();
    bool RecordsFit(const std::string &ShortName, const std::string &LongName, bool IsDir,
                    const std::string &What);
    static bool JolietRecordFits(const std::string &LongName, bool IsDir);
};

} // namespace qb
