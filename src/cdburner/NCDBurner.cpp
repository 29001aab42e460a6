// TNCDBurner: the component as one drive, one image and one burner.  What is
// the image's or the burner's is handed on to them; what needs the drive and
// the image together is here: preparing a burn (the disc's checks, the
// import of the session it continues), starting it, and the session import.
#include "NCDBurner.h"

#include "ImageExtract.h"

#include "ScsiTransport.h"
#include "VolumeStructures.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace qb {

namespace {
constexpr uint32_t kSector = SectorSize;
constexpr uint32_t kExtractBlock = 31; // sectors per read of file data
// A directory's records are read in as few commands as the host adapter's
// transfer length allows, up to this many sectors at a time (512 KiB).
constexpr uint32_t kDirectoryReadMax = 256;
// Sectors per read when a written session is read back.
constexpr uint32_t kReadBackMax = 1024;
constexpr uint32_t kReadBackDefault = 64;
} // namespace

TNCDBurner::TNCDBurner() : Burner_(*this) {
    WritePostGap = true;
    ClearAll();
    SetCacheSize(4194304);
    JolietFileSystem = true;
    FinalizeTrack = true;
    UnderrunProtection = true;
    // The builder's lines are the component's, shown while DoDebug is on.
    Image_.OnMessage = [this](const std::string &Message, int Level) {
        BuilderMsg(Message, Level);
    };
    Image_.OnAddFile = [this](const std::string &FullPath, std::string &LongFileName,
                              std::string &ShortFileName, TDateTime &DateTime, int32_t Attr,
                              int64_t FileSize, bool &Skip) {
        if (OnAddFile)
            OnAddFile(this, FullPath, LongFileName, ShortFileName, DateTime, Attr, FileSize, Skip);
    };
    Burner_.OnDone = [this](const std::string &Error) {
        if (OnWriteDone) OnWriteDone(this, Error);
    };
    Burner_.OnFinalizing = [this] {
        if (OnFinalizingTrack) OnFinalizingTrack(this);
    };
}

TNCDBurner::~TNCDBurner() {
    // No thread outlives the component: a running burn or erase is stopped
    // and waited for (without further events) before anything is freed.
    AbortBurn();
    WaitForBurn();
    StopErase();
}

void TNCDBurner::BuilderMsg(const std::string &Message, int Level) {
    if (DoDebug) DebugMsg(Message, Level);
}

// ---- The image ----------------------------------------------------------------

bool TNCDBurner::ClearAll() {
    // The list of the last burn goes with the tree it was made from.
    BurnedFiles_.reset();
    BurnedDigests_.reset();
    return Image_.ClearAll();
}

bool TNCDBurner::Initialize() {
    return ClearAll();
}

int TNCDBurner::GetDirsCount() const {
    return Image_.GetDirsCount();
}

int TNCDBurner::GetFilesCount() const {
    return Image_.GetFilesCount();
}

TDEntry *TNCDBurner::FindDir(const std::string &Path) const {
    return Image_.FindDir(Path);
}

TFEntry *TNCDBurner::FindFile(const TDEntry *Dir, const std::string &Name) const {
    return Image_.FindFile(Dir, Name);
}

TDEntry *TNCDBurner::CreateDir(TDEntry *Parent, const std::string &Name, int32_t Attr) {
    return Image_.CreateDir(Parent, Name, Attr);
}

TDEntry *TNCDBurner::CreateDir(TDEntry *Parent, const TSearchRec &Rec) {
    return Image_.CreateDir(Parent, Rec);
}

int TNCDBurner::InsertFile(const std::string &DestPath, const std::string &SourceFile,
                           bool KeepPath) {
    return Image_.InsertFile(DestPath, SourceFile, KeepPath);
}

bool TNCDBurner::InsertFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                            int32_t ImportedExtent, bool ArchiveMark) {
    return Image_.InsertFile(Dir, Rec, FullPath, ImportedExtent, ArchiveMark);
}

bool TNCDBurner::RemoveFile(const std::string &DirPath, const std::string &Name) {
    return Image_.RemoveFile(DirPath, Name);
}

std::string TNCDBurner::MakeShortName(const std::string &Name) {
    return TIsoImage::MakeShortName(Name);
}

void TNCDBurner::LayOut(uint32_t Start) {
    Image_.LayOut(Start);
}

int64_t TNCDBurner::GetImageSize() const {
    return Image_.GetImageSize();
}

int64_t TNCDBurner::PathTableWidth() const {
    return Image_.PathTableWidth();
}

int64_t TNCDBurner::PathTableWidthJ() const {
    return Image_.PathTableWidthJ();
}

int64_t TNCDBurner::FileAndDirDescriptorWidth(const TDEntry *Dir) {
    return TIsoImage::FileAndDirDescriptorWidth(Dir);
}

int64_t TNCDBurner::FileAndDirDescriptorWidthJ(const TDEntry *Dir) {
    return TIsoImage::FileAndDirDescriptorWidthJ(Dir);
}

void TNCDBurner::WriteVolumeDescriptor(bool Joliet) {
    Image_.WriteVolumeDescriptor(Joliet);
}

void TNCDBurner::WriteTVD() {
    Image_.WriteTVD();
}

void TNCDBurner::WritePathTable(uint32_t FirstSector, bool BigEndian) {
    Image_.WritePathTable(FirstSector, BigEndian);
}

void TNCDBurner::WritePathTableJ(uint32_t FirstSector, bool BigEndian) {
    Image_.WritePathTableJ(FirstSector, BigEndian);
}

void TNCDBurner::WriteFileAndDirDescriptor(uint32_t FirstSector, uint32_t FirstFile) {
    Image_.WriteFileAndDirDescriptor(FirstSector, FirstFile);
}

void TNCDBurner::WriteFileAndDirDescriptorJ(uint32_t FirstSector, uint32_t FirstFile) {
    Image_.WriteFileAndDirDescriptorJ(FirstSector, FirstFile);
}

bool TNCDBurner::SaveToISOFile(const std::string &FileName, bool Direct) {
    return Image_.SaveToISOFile(FileName, Direct);
}

// ---- Preparing a burn -----------------------------------------------------------

bool TNCDBurner::Prepare(bool ForImageFile, TDEntry *ImportTarget) {
    DoDebug = false;
    SessionStart = 0;
    PrepareError.clear();
    BurnedFiles_.reset();
    BurnedDigests_.reset();
    bool ok = false;
    try {
        ok = (ForImageFile || CheckDiscForBurn(ImportTarget));
        // Names accepted while Joliet was off may not fit a Joliet record:
        // the image is refused rather than the caller's tree changed.  With
        // Rock Ridge the layout shortens their Joliet names instead.
        if (ok && JolietFileSystem && !RockRidge) {
            if (const std::string path = Image_.NameTooLongForJoliet(); !path.empty()) {
                PrepareError = "NAME TOO LONG FOR A JOLIET RECORD: " + path;
                ok = false;
            }
        }
        if (ok) LayOut(SessionStart);
    } catch (...) {
        ok = false;
        if (!ForImageFile) ReleaseDrive();
        DoDebug = true;
        throw;
    }
    if (!ok) {
        DebugMsg(">>> " + PrepareError, 0);
        HeaderStream.clear();
        // A refused burn leaves the drive to others (quarnel-drive close,
        // the next burner): only a prepared burn keeps it until BurnCD.
        if (!ForImageFile) ReleaseDrive();
    }
    DoDebug = true;
    return ok;
}

bool TNCDBurner::CheckDiscForBurn(TDEntry *ImportTarget) {
    // Nobody else may send a write parameters page or a write from here to
    // the end of the burn.
    if (!HoldDrive()) {
        PrepareError = LastError;
        return false;
    }
    MediumIs = DiscType();
    if (LastSessionUnfinished()) {
        const uint16_t complete = SessionsOnDisc();
        PrepareError = "THE LAST SESSION OF THE DISC IS UNFINISHED (THE DISC HOLDS " +
                       (complete == 0 ? std::string("NO COMPLETE SESSION BEFORE IT")
                                      : std::to_string(complete) + " COMPLETE SESSION" +
                                            (complete == 1 ? "" : "S") + " BEFORE IT") +
                       "): A BURN DID NOT END AND LEFT IT OPEN, SO ITS VOLUME IS INCOMPLETE. "
                       "A NEW SESSION WOULD JOIN IT AND STAY UNREADABLE. CLOSE THE UNFINISHED "
                       "SESSION (OR ERASE A REWRITABLE DISC) BEFORE BURNING AGAIN";
        return false;
    }
    // A BD-R formatted for random recording takes each sector once, at any
    // address, and keeps no sessions: neither the next writable address of a
    // sequential disc nor the rewritten descriptors of a grown volume exist
    // on it, and writing from sector 0 again would hit recorded sectors.
    // Nothing is sent to it.
    if (MediumIs == mtBDRRRM) {
        PrepareError = "THIS BD-R IS FORMATTED FOR RANDOM RECORDING, WHICH THIS PROGRAM DOES NOT "
                       "WRITE: USE A BD-R IN SEQUENTIAL RECORDING (AS SOLD) OR A BD-RE";
        return false;
    }
    // DVD+R, BD-R and overwritable media write what they are sent: a test
    // write would be a real one.
    if (TestWrite && (IsClosedByFunction(MediumIs) || IsOverwritable(MediumIs))) {
        PrepareError = std::string("A ") + DiscTypeString[MediumIs] + " CANNOT BE TEST-WRITTEN";
        return false;
    }
    // Overwritable media grow their volume: every session, a continuation
    // or not, goes after the newest one (a disc without a volume: to sector
    // 32), so that nothing the disc holds is overwritten before sectors 0
    // to 31 take the new session's descriptors, once its data is written;
    // as on a CD, a session that does not continue shows only its own
    // files.  Other random-access media start at sector 0; the rest at the
    // drive's next writable address.
    const bool grows = IsOverwritable(MediumIs);
    const bool fromZero =
        (IsDvdMedium(MediumIs) || IsBdMedium(MediumIs)) && !IsAppendable(MediumIs) && !grows;
    if (grows) {
        if (!FormatForFirstUse()) {
            PrepareError = "THE " + std::string(DiscTypeString[MediumIs]) +
                           " COULD NOT BE FORMATTED FOR ITS FIRST USE [" + LastError + "]";
            return false;
        }
        SessionStart = EmulatedNextStart();
    } else if (!fromZero && !GetNextWritableAddress())
        DebugMsg(">>> ERROR GETTING NEXT WRITABLE ADDRESS", 0);
    if (SessionStart > 0xF0000000u) {
        DebugMsg(">>> ERROR GETTING NEXT WRITABLE ADDRESS # 2", 0);
        SessionStart = 0;
    }
    ImportReport = TImportReport{};
    if (ImportSessionNumber == 0) return true;
    const uint16_t sessions = SessionsOnDisc();
    ImportSession(static_cast<int8_t>(ImportSessionNumber & 0xFF), ImportTarget);
    if (sessions == 0) return true; // nothing to continue
    const TImportReport &r = ImportReport;
    const std::string which = "SESSION " + std::to_string(r.Session);
    // A continuation stands for everything on the disc: one that would
    // silently leave out the earlier files is no continuation.
    if (!r.VolumeFound || !r.RootRead) {
        PrepareError = "CAN'T CONTINUE THIS DISC: " + which +
                       (r.VolumeFound ? " HAS A VOLUME WHOSE ROOT FOLDER CANNOT BE READ"
                                      : " HOLDS NO ISO 9660 VOLUME THAT CAN BE READ");
        return false;
    }
    if (r.Entries == 0 && !r.ReallyEmpty()) {
        PrepareError = "CAN'T CONTINUE THIS DISC: NOTHING OF " + which +
                       " COULD BE IMPORTED; EVERY ENTRY WAS PASSED OVER";
        return false;
    }
    if (r.Cut && !AcceptIncompleteImport) {
        PrepareError = "CAN'T CONTINUE THIS DISC: THE IMPORT OF " + which +
                       " STOPPED BEFORE ITS END (" + r.CutReason +
                       "), SO THE NEW SESSION WOULD LEAVE OUT THE FILES BEYOND THAT POINT";
        return false;
    }
    return true;
}

// ---- The burn ----------------------------------------------------------------------

int TNCDBurner::BufferProgress() const {
    return Burner_.BufferProgress();
}

int TNCDBurner::BufferPercent(int64_t Held, int64_t CacheSize) {
    return TSectorBurner::BufferPercent(Held, CacheSize);
}

std::string TNCDBurner::GetCurrentFile() const {
    return Burner_.CurrentFile();
}

void TNCDBurner::AbortBurn() {
    Burner_.Abort();
}

void TNCDBurner::WaitForBurn() {
    Burner_.Wait();
}

bool TNCDBurner::GetNextWritableAddress() {
    uint32_t address = 0;
    const bool ok = Burner_.NextWritableAddress(address);
    SessionStart = address;
    return ok;
}

bool TNCDBurner::LastSessionUnfinished() {
    return Burner_.LastSessionUnfinished();
}

bool TNCDBurner::CloseUnfinishedSession() {
    return Burner_.CloseUnfinishedSession();
}

bool TNCDBurner::CloseSessionAndWait(std::string &Why) {
    return Burner_.CloseSessionAndWait(Why);
}

const std::vector<TLaidOutFile> &TNCDBurner::BurnedFiles() const {
    static const std::vector<TLaidOutFile> none;
    return BurnedFiles_ ? *BurnedFiles_ : none;
}

bool TNCDBurner::BurnCD() {
    if (Burner_.Burning()) {
        // One burn at a time: the next one starts once OnWriteDone has
        // returned (WaitForBurn waits for that).
        if (OnWriteDone) OnWriteDone(this, "A BURN IS ALREADY RUNNING");
        return false;
    }
    WaitForBurn();
    // A refused burn writes nothing and lets other burners have the drive.
    auto refuse = [this](const std::string &error) {
        DebugMsg(">>> " + error, 0);
        ReleaseDrive();
        if (OnWriteDone) OnWriteDone(this, error);
        return false;
    };
    if (!PrepareError.empty()) return refuse(PrepareError);
    if (HeaderStream.empty()) {
        // Every burn needs its own Prepare: the last one took the header.
        return refuse("NO IMAGE PREPARED FOR THIS BURN");
    }
    if (!HoldDrive()) return refuse(LastError);
    // A session written from SessionStart to EndSector must not cover the
    // data of the earlier files it points at.
    const std::string victim = Image_.ImportedFileWithin(SessionStart, EndSector);
    if (!victim.empty())
        return refuse("CAN'T CONTINUE THIS DISC: THE NEW SESSION WOULD OVERWRITE "
                      "THE DATA OF EARLIER FILES (" +
                      victim + ")");
    std::vector<uint8_t> head;
    uint32_t headAt = 0;
    if (IsOverwritable(MediumIs)) head = EmulatedHead();
    const auto headCovers = [&] {
        return Image_.ImportedFileWithin(headAt, headAt + head.size() / kSector);
    };
    if (!head.empty() && !headCovers().empty()) {
        // A first volume written from sector 0 (growisofs -Z, an image of
        // genisoimage's through cdrskin) may keep file data right after its
        // own descriptors, below sector 32: there only the new descriptor
        // set is written, from sector 16 to its terminator, as growisofs -M
        // does, and never over an earlier file.
        size_t sectors = 17;
        while (sectors < kEmulatedHeadSectors && head[(sectors - 1) * kSector] != 255)
            ++sectors;
        head.erase(head.begin() + static_cast<std::ptrdiff_t>(sectors * kSector), head.end());
        head.erase(head.begin(), head.begin() + 16 * static_cast<std::ptrdiff_t>(kSector));
        headAt = 16;
        const std::string covered = headCovers();
        if (!covered.empty())
            return refuse("CAN'T CONTINUE THIS DISC: ITS VOLUME DESCRIPTORS WOULD OVERWRITE "
                          "THE DATA OF EARLIER FILES (" +
                          covered + ")");
    }
    std::unique_ptr<ISectorStream> sectors = Image_.TakeSectors();
    BurnedDigests_ = Image_.Digests();
    // The list of what is written is made while the cache fills: the image
    // stays as it is until the burn has ended.
    if (!Burner_.Prime(std::move(sectors), WritePostGap,
                       [this] { BurnedFiles_ = Image_.LaidOutList(); }))
        return false;
    if (!head.empty()) Burner_.SetHead(headAt, std::move(head));
    return DoBurn(false);
}

std::vector<uint8_t> TNCDBurner::EmulatedHead() const {
    // The session's system area and its volume descriptors up to the
    // terminator, each volume's size made the end of everything on the
    // disc, as readers that start at sector 16 need it.  One primary
    // descriptor only: growisofs compares the set it finds at sector 16
    // with the one it writes and leaves a disc whose sets differ in kind
    // without its new session.
    std::vector<uint8_t> head(static_cast<size_t>(kEmulatedHeadSectors) * kSector, 0);
    const size_t system = 16 * static_cast<size_t>(kSector);
    if (HeaderStream.size() < system) return {};
    std::copy(HeaderStream.begin(), HeaderStream.begin() + system, head.begin());
    const uint64_t end = uint64_t{SessionStart} + static_cast<uint64_t>(ImageSize);
    bool primary = false;
    size_t to = 16;
    for (size_t from = 16; from < kEmulatedHeadSectors && to < kEmulatedHeadSectors; ++from) {
        const size_t at = from * kSector;
        if (HeaderStream.size() < at + kSector) break;
        const uint8_t type = HeaderStream[at];
        if (type == 1 && primary) continue;
        primary = primary || type == 1;
        uint8_t *d = head.data() + to++ * kSector;
        std::copy(HeaderStream.begin() + at, HeaderStream.begin() + at + kSector, d);
        if (type == 1 || type == 2) iso::PutBoth32(d + 80, static_cast<uint32_t>(end));
        if (type == 255) break;
    }
    return head;
}

bool TNCDBurner::DoBurn(bool /*ToFile*/) {
    return Burner_.Write(SessionStart);
}

// ---- Session import -------------------------------------------------------------

bool TNCDBurner::ReadSectors(uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
    std::memset(Buffer, 0, static_cast<size_t>(Count) * kSector);
    if (SectorSource) return SectorSource(Sector, Count, Buffer);
    return Read10(Sector, static_cast<uint16_t>(Count), Buffer, Count * kSector);
}

uint32_t TNCDBurner::AdapterTransferSectors() {
    // Bytes 4 to 7 of the adapter's unique parameters.
    IScsiTransport *t = CurrentTransport();
    if (!t) return 0;
    TSRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = HaId;
    if (t->SendASPI32Command(&inquiry) != SS_COMP) return 0;
    const uint32_t sectors = iso::GetLE32(inquiry.HA_Unique + 4) / kSector;
    return sectors < 2 ? 0 : sectors;
}

uint32_t TNCDBurner::DirectoryReadSectors() {
    if (SectorSource) return kDirectoryReadMax;
    // An adapter that does not say gets reads of the length this program
    // reads file data with.
    const uint32_t sectors = AdapterTransferSectors();
    return sectors ? std::min(sectors, kDirectoryReadMax) : kExtractBlock;
}

uint32_t TNCDBurner::ReadBackSectors() {
    // Long transfers keep the drive streaming; an adapter that does not
    // say takes 128 KiB, which every CD/DVD host adapter passes.
    const uint32_t sectors = AdapterTransferSectors();
    return sectors ? std::min(sectors, kReadBackMax) : kReadBackDefault;
}

std::vector<std::pair<uint32_t, uint32_t>>
TNCDBurner::RecordedAreas(int Session, std::optional<uint32_t> &FirstTrackStart) {
    // Each track's recorded stretch: from its start to its last recorded
    // address (or its size where the drive does not give that address).
    FirstTrackStart.reset();
    std::vector<std::pair<uint32_t, uint32_t>> areas;
    for (uint32_t track = 1; track <= 99 * 4 && ReadTrackInformation(track); ++track) {
        if (TrackInfo[2] == 0 && TrackInfo[32] == 0) break;
        const uint32_t number = TrackInfo[2] | (static_cast<uint32_t>(TrackInfo[32]) << 8);
        if (number != track) break; // the drive answers another track: no more
        const bool blank = TrackInfo[6] & 0x40;
        const bool lraValid = TrackInfo[7] & 0x02;
        const uint32_t start = TrackInfoField(8);
        const int session = TrackInfo[3] | (TrackInfo[33] << 8);
        if (session == Session && !FirstTrackStart) FirstTrackStart = start;
        uint32_t end = start + TrackInfoField(24);
        if (lraValid) end = TrackInfoField(28) + 1;
        if (!blank && end > start) areas.emplace_back(start, end);
        if (blank) break;
    }
    return areas;
}

TSessionImport TNCDBurner::Importer(TIsoImage &Into) {
    TSessionImport import(
        Into,
        [this](uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
            return ReadSectors(Sector, Count, Buffer);
        },
        [this](const std::string &Message, int Level) { DebugMsg(Message, Level); });
    import.DirectoryReadLength = DirectoryReadSectors();
    import.Recorded = recorded_;
    return import;
}

void TNCDBurner::TakeImport(const TSessionImport &Import) {
    ImportReport = Import.Report;
    if (Import.VolumeFound) {
        ImportedStart = Import.ImportedStart;
        ImportedVolumeSize = Import.ImportedVolumeSize;
    }
}

bool TNCDBurner::ImportSession(int8_t Session, TDEntry *Dir) {
    return ImportSession(Image_, Session, Dir);
}

bool TNCDBurner::ImportSessionAt(uint32_t Start, int Session, TDEntry *Dir) {
    return ImportSessionAt(Image_, Start, Session, Dir);
}

bool TNCDBurner::ImportSession(TIsoImage &Into, int8_t Session, TDEntry *Dir) {
    int session = Session;
    if (session == -1) session = SessionsOnDisc();
    ImportReport = TImportReport{};
    ImportReport.Session = session;
    if (session <= 0) return false;
    // The session's first track start, from the TOC in MSF form; on a drive
    // (not an image) from the start of the session's first track as READ
    // TRACK INFORMATION gives it: a DVD's or BD's addresses do not fit MSF.
    if (!SectorSource && OverwritableLoaded()) {
        // An emulated session starts where the volume chain says.
        const std::optional<uint32_t> start = SessionStartOf(session);
        if (!start) {
            DebugMsg("ERROR IMPORTING SESSION " + std::to_string(session), 4);
            return false;
        }
        return ImportSessionAt(Into, *start, session, Dir);
    }
    uint8_t toc[254] = {};
    const bool tocRead = ReadTOC(0, toc, sizeof toc, static_cast<uint8_t>(session), true, 0);
    int64_t lba = static_cast<int64_t>(toc[9]) * 4500 + toc[10] * 75 + toc[11] - 150;
    std::optional<uint32_t> tracked;
    if (!SectorSource) recorded_ = RecordedAreas(session, tracked);
    if (tracked) lba = *tracked;
    if (!tocRead && !tracked) {
        recorded_.clear();
        DebugMsg("ERROR IMPORTING SESSION " + std::to_string(session), 4);
        return false;
    }
    const bool ok = ImportSessionAt(Into, static_cast<uint32_t>(lba < 0 ? 0 : lba), session, Dir);
    recorded_.clear();
    return ok;
}

bool TNCDBurner::ImportSessionAt(TIsoImage &Into, uint32_t Start, int Session, TDEntry *Dir) {
    // Another image's builder lines are this component's while it imports.
    TImageMessageEvent own;
    if (&Into != &Image_) {
        own = std::move(Into.OnMessage);
        Into.OnMessage = Image_.OnMessage;
    }
    TSessionImport import = Importer(Into);
    const bool ok = import.ImportAt(Start, Session, Dir);
    if (&Into != &Image_) Into.OnMessage = std::move(own);
    TakeImport(import);
    return ok;
}

bool TNCDBurner::ImportSessionDirectoryJ(uint32_t Sector, uint32_t Size, TDEntry *Dir) {
    TSessionImport import = Importer(Image_);
    import.Report = ImportReport;
    const bool ok = import.ImportTree(true, Sector, Size, Dir);
    ImportReport = import.Report;
    return ok;
}

bool TNCDBurner::ImportSessionDirectory(uint32_t Sector, uint32_t Size, TDEntry *Dir) {
    TSessionImport import = Importer(Image_);
    import.Report = ImportReport;
    const bool ok = import.ImportTree(false, Sector, Size, Dir);
    ImportReport = import.Report;
    return ok;
}

bool TNCDBurner::ExtractFile(const TFEntry *Entry, const std::string &DestFile, bool KeepSetId) {
    return ExtractImportedFile(
        Entry, DestFile,
        [this](uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
            return ReadSectors(Sector, Count, Buffer);
        },
        [this](const std::string &Message, int Level) { DebugMsg(Message, Level); }, KeepSetId);
}

TExtractRun TNCDBurner::ExtractRun(bool KeepSetId) {
    TExtractRun run;
    run.Read = [this](uint32_t Sector, uint32_t Count, uint8_t *Buffer) {
        return ReadSectors(Sector, Count, Buffer);
    };
    run.Say = [this](const std::string &Message, int Level) { DebugMsg(Message, Level); };
    run.KeepSetId = KeepSetId;
    return run;
}

std::string TNCDBurner::ExtractItem(const TFEntry *Entry, const std::string &Destination,
                                    bool KeepSetId, bool &ReadFailed) {
    return ExtractImageItem(Entry, Destination, ExtractRun(KeepSetId), ReadFailed);
}

std::string TNCDBurner::ExtractItemAt(const TFEntry *Entry, int Dir, const std::string &Name,
                                      const std::string &Shown, bool KeepSetId, bool &ReadFailed) {
    return ExtractImageItemAt(Entry, Dir, Name, Shown, ExtractRun(KeepSetId), ReadFailed);
}

bool TNCDBurner::ExtractEntry(const TFEntry *Entry, const std::string &Root,
                              const std::vector<std::string> &Parts, bool KeepSetId,
                              const std::function<void(const std::string &)> &Failed) {
    TExtractRun run = ExtractRun(KeepSetId);
    run.Failed = [&](const std::string &Why, bool ReadFailed) {
        if (Failed) Failed(ReadFailed ? Why + ": " + LastError : Why);
    };
    return ExtractImageEntry(Entry, Root, Parts, run);
}

} // namespace qb
