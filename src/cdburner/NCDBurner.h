// TNCDBurner: the burner component, a drive (TSCSIDevice) that owns one
// image (TIsoImage) and one burner (TSectorBurner).
//
// The image is the component's own: its tree, layout, structures and
// sectors; the image builder's operations and published properties below
// are the image's, reached through the component.  Prepare asks the drive
// where the session starts and imports the earlier session it continues,
// then lays the image out; BurnCD hands the image's sectors to the burner.
// Session imports read the disc in the drive into the component's image,
// or into any other image a caller owns (a window that only browses a
// disc keeps its own, so that it never touches what is about to be burned).
//
// Builder methods answer with booleans or small integers and report through
// DebugMsg; input/output failures of the image file writer are thrown as
// EInOutError.
#pragma once

#include "CacheThread.h"
#include "DateTime.h"
#include "ImageExtract.h"
#include "ImageTree.h"
#include "IsoImage.h"
#include "ScsiDevice.h"
#include "SearchRec.h"
#include "SectorBurner.h"
#include "SectorSource.h"
#include "SessionImport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

class TNCDBurner : public TSCSIDevice {
    // First, so that the published names below can stand for their fields.
    TIsoImage Image_;
    TSectorBurner Burner_;

public:
    TNCDBurner();
    ~TNCDBurner() override;

    // The component's image and burner.
    TIsoImage &Image() { return Image_; }
    const TIsoImage &Image() const { return Image_; }
    TSectorBurner &Burner() { return Burner_; }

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

    TDEntry *RootDir() const { return Image_.RootDir(); }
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

    uint32_t &SessionStart = Image_.SessionStart;
    int64_t &PathTableSize = Image_.PathTableSize, &PathTableSizeJ = Image_.PathTableSizeJ;
    uint32_t &PathTableL = Image_.PathTableL, &PathTableM = Image_.PathTableM;
    uint32_t &PathTableLJ = Image_.PathTableLJ, &PathTableMJ = Image_.PathTableMJ;
    uint32_t &DirRecordsStart = Image_.DirRecordsStart, &DirRecordsStartJ = Image_.DirRecordsStartJ;
    int64_t &DirRecordsSize = Image_.DirRecordsSize, &DirRecordsSizeJ = Image_.DirRecordsSizeJ;
    uint32_t &FirstFileSector = Image_.FirstFileSector;
    uint32_t &FileSectors = Image_.FileSectors;
    int64_t &EndSector = Image_.EndSector;
    int64_t &ImageSize = Image_.ImageSize;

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

    std::vector<uint8_t> &HeaderStream = Image_.HeaderStream;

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
    // Sectors 0 to 31 of an overwritable disc once the prepared session is
    // on it: its system area and volume descriptors, the volume space size
    // counting from sector 0 (see TEmulatedSession).
    std::vector<uint8_t> EmulatedHead() const;
    // Starts the burn thread on the primed read-ahead cache (BurnCD's last step).
    bool DoBurn(bool ToFile);
    // Asks a running burn to stop; it ends with "OPERATION ABORTED BY USER".
    void AbortBurn();
    bool Burning() const { return Burner_.Burning(); }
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
    // The files the last burn wrote (or was to write), as the image laid
    // them out when BurnCD handed its sectors over; what the burner wrote of
    // them is LastWrite.  Emptied by ClearAll and Prepare.
    const std::vector<TLaidOutFile> &BurnedFiles() const;
    // The SHA-256 of each of BurnedFiles by index, taken as the burn streamed
    // them (HashFiles on); complete once the burn is done.  Null otherwise.
    std::shared_ptr<const TFileDigests> BurnedDigests() const { return BurnedDigests_; }
    TWriteReport LastWrite() const { return Burner_.LastWrite(); }
    // Sectors one READ (10) takes when a written session is read back: the
    // adapter's maximum transfer (up to 2 MiB), else 64.
    uint32_t ReadBackSectors();

    std::atomic<int64_t> &BytesWritten = Burner_.BytesWritten;
    TWriteDoneEvent OnWriteDone;
    TNotifyEvent OnFinalizingTrack;
    bool &PerformOPC = Burner_.PerformOPC;
    // Milliseconds between retries of a write the drive answered busy or
    // not ready (10000 tries), and between tries of a session close the
    // drive answered "operation in progress".
    uint32_t &BusyRetryDelay = Burner_.BusyRetryDelay;
    uint32_t &CloseRetryDelay = Burner_.CloseRetryDelay;
    // How long a session close the drive answers "operation in progress" is
    // tried again (the close's own wait for the drive).
    std::chrono::milliseconds &CloseRetryTime = Burner_.CloseRetryTime;
    // How long the writer waits for data from the read-ahead cache.
    std::chrono::milliseconds &DataTimeout = Burner_.DataTimeout;

    // ---- Session import ---------------------------------------------------
    // Imports session Session (1 the first, -1 the last) from the disc in the
    // drive into Dir; the session's start comes from the TOC.
    bool ImportSession(int8_t Session, TDEntry *Dir);
    // Imports the session whose volume descriptors follow sector Start + 16
    // into Dir (none: the root); Session numbers the messages.  The Joliet
    // hierarchy is preferred; the disc is untrusted input throughout.
    bool ImportSessionAt(uint32_t Start, int Session, TDEntry *Dir);
    // The same two into another image (Dir: one of its folders, or none for
    // its root); the component's own image is left as it is.
    bool ImportSession(TIsoImage &Into, int8_t Session, TDEntry *Dir = nullptr);
    bool ImportSessionAt(TIsoImage &Into, uint32_t Start, int Session, TDEntry *Dir = nullptr);
    bool ImportSessionDirectoryJ(uint32_t Sector, uint32_t Size, TDEntry *Dir);
    bool ImportSessionDirectory(uint32_t Sector, uint32_t Size, TDEntry *Dir);
    // Copies an imported file's data (of any image) to DestFile, which
    // appears only when every sector was read.  False (and a DebugMsg line)
    // when a read fails; destination errors throw EInOutError.
    bool ExtractFile(const TFEntry *Entry, const std::string &DestFile, bool KeepSetId = false);
    // Makes one imported file or symbolic link at Destination (a path the
    // caller checked), as ExtractImageItem.  Empty when done, else why not; a
    // read of the disc that failed sets ReadFailed (LastError says more).
    std::string ExtractItem(const TFEntry *Entry, const std::string &Destination, bool KeepSetId,
                            bool &ReadFailed);
    // The same for the name Name in the open folder Dir (an ExtractionPath's
    // Parent and Name), as ExtractImageItemAt; Shown names it in messages.
    std::string ExtractItemAt(const TFEntry *Entry, int Dir, const std::string &Name,
                              const std::string &Shown, bool KeepSetId, bool &ReadFailed);
    // Copies an imported entry (file, link, or folder with all below it) to
    // the path Parts (local names, as LocalName gives them) below Root, as
    // ExtractImageEntry; each refusal goes to Failed.  False when anything
    // failed.
    bool ExtractEntry(const TFEntry *Entry, const std::string &Root,
                      const std::vector<std::string> &Parts, bool KeepSetId,
                      const std::function<void(const std::string &)> &Failed);
    // The last session imported: its first sector and its volume size in
    // sectors (from its volume descriptor).
    uint32_t ImportedStart = 0;
    uint32_t ImportedVolumeSize = 0;
    TImportReport ImportReport;
    // Where imports read sectors from; unset, the drive is read.
    TSectorSource SectorSource;

    // ---- Published properties of the image builder -------------------------
    std::string &IdVolume = Image_.IdVolume, &IdSystem = Image_.IdSystem;
    std::string &IdVolumeSet = Image_.IdVolumeSet, &IdPublisher = Image_.IdPublisher;
    std::string &IdPreparer = Image_.IdPreparer, &IdApplication = Image_.IdApplication;
    std::string &FileCopyright = Image_.FileCopyright, &FileAbstract = Image_.FileAbstract;
    std::string &FileBibliographic = Image_.FileBibliographic;
    TDateTime &DateCreation = Image_.DateCreation, &DateModification = Image_.DateModification;
    TDateTime &DateEffective = Image_.DateEffective, &DateExpiration = Image_.DateExpiration;
    bool &JolietFileSystem = Image_.JolietFileSystem;
    bool &RockRidge = Image_.RockRidge;
    bool &HashFiles = Image_.HashFiles;
    bool &ReplaceFile = Image_.ReplaceFile;
    bool &WritePostGap = Image_.WritePostGap;
    std::string &ISOFileName = Image_.ISOFileName;
    TAddFileEvent OnAddFile;
    TAddDirEvent OnAddDir;
    TImageProgressEvent &OnImageProgress = Image_.OnImageProgress;

    int64_t GetCacheSize() const { return Burner_.GetCacheSize(); }
    void SetCacheSize(int64_t Value) { Burner_.SetCacheSize(Value); }

    // Close the session after the data (the burn pipeline's flag);
    // UnderrunProtection lives in TSCSIDevice.
    bool &FinalizeTrack = Burner_.FinalizeTrack;

protected:
    // A builder diagnostic line (gated by DoDebug).
    void BuilderMsg(const std::string &Message, int Level);
    // Reads sectors for the import (SectorSource, or the drive).
    bool ReadSectors(uint32_t Sector, uint32_t Count, uint8_t *Buffer);
    // How many sectors of a directory one read of the import takes.
    uint32_t DirectoryReadSectors();
    // The stretches [first, end) of the disc that hold recorded sectors,
    // one per track, from the drive; FirstTrackStart is where the first track
    // of session Session starts (empty when no track of it was seen).
    std::vector<std::pair<uint32_t, uint32_t>>
    RecordedAreas(int Session, std::optional<uint32_t> &FirstTrackStart);

private:
    // The adapter's maximum transfer in sectors; 0 when it does not say.
    uint32_t AdapterTransferSectors();
    // Checks the disc and imports the earlier session for a burn; false with
    // PrepareError when the burn must not go on.
    bool CheckDiscForBurn(TDEntry *ImportTarget);
    // An import into Into with this component's reader and messages.
    TSessionImport Importer(TIsoImage &Into);
    // An extraction reading through this component.
    TExtractRun ExtractRun(bool KeepSetId);
    // Keeps the outcome of an import as the component's own.
    void TakeImport(const TSessionImport &Import);

    std::shared_ptr<const std::vector<TLaidOutFile>> BurnedFiles_;
    std::shared_ptr<const TFileDigests> BurnedDigests_;
    std::vector<std::pair<uint32_t, uint32_t>> recorded_; // while importing from the drive
};

} // namespace qb
