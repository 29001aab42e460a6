// TIsoImage: an ISO 9660 image with a Joliet hierarchy, owned by whoever
// builds it, with no drive in it: the image tree, the volume layout, the
// volume structures of its leading sectors (HeaderStream), its file data,
// and the stream of all its sectors.
//
// A burner takes the sectors as a stream (TakeSectors); an image file is
// written by SaveToISOFile.  Once laid out, the image lists the files it
// laid out and where (LaidOutFiles), which is what a burn of it writes.
//
// Builder operations answer with booleans or small integers and report their
// refusals through OnMessage (and LastRefusal); input/output failures of the
// image file writer are thrown as EInOutError.  An image is used by one
// thread at a time; a stream taken from it holds what it needs of the image
// and may be read on another thread while the image is changed or gone.
#pragma once

#include "DateTime.h"
#include "FileDigests.h"
#include "ImageTree.h"
#include "SearchRec.h"
#include "SectorStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb {

class TRrRecords;

constexpr int SectorSize = 2048;
constexpr int PostGapSectors = 300;
// The largest file an image takes.  A file of 4 GiB or more is recorded in
// several extents; beyond a terabyte no disc could hold it, and the image's
// sector numbers stay far from their 32-bit end.
constexpr int64_t MaxImageFileSize = (int64_t{1} << 40) - 1;

// An input/output failure while an image is written; the text names the file.
class EInOutError : public std::runtime_error {
public:
    EInOutError(const std::string &Message, std::string FileName)
        : std::runtime_error(Message), File(std::move(FileName)) {}
    std::string File;
};

// Asked by InsertFile before an entry goes in: (FullPath, LongFileName,
// ShortFileName, DateTime, Attr, FileSize, Skip).  The handler may rename
// the entry, change its date, or set Skip to keep it out.
using TImageAddFileEvent = std::function<void(
    const std::string &FullPath, std::string &LongFileName, std::string &ShortFileName,
    TDateTime &DateTime, int32_t Attr, int64_t FileSize, bool &Skip)>;
// A diagnostic line of the builder: (Message, Level).
using TImageMessageEvent = std::function<void(const std::string &Message, int Level)>;
// Bytes of the image file written so far, of the total.
using TImageProgressEvent = std::function<void(int64_t Done, int64_t Total)>;

// One file of a laid-out image.
struct TLaidOutFile {
    std::string ImagePath;  // its Joliet names from the root: "/Data/README."
    std::string SourcePath; // the local file it is read from; empty when Imported
    int64_t Size = 0;
    TDateTime DateTime = 0;   // its recording date (local time)
    uint32_t FirstSector = 0; // absolute on the disc; 0 for an empty file
    uint32_t Sectors = 0;     // the length of its one extent
    bool Imported = false;    // its data lies in an earlier session of the disc
    int32_t Tag = 0;          // the caller's mark of its entry (TFEntry::Tag)
    // Its path as a mounted disc shows it: the Rock Ridge names when the
    // image carries them, else the Joliet names as the kernel reads them
    // (without the dot given to a name without extension).
    std::string DiscPath;
    bool Generated = false; // its bytes are made by a generator (see TFileGenerator)
    // Its Joliet name when its whole name was too long for Joliet and
    // ISO 9660 and was shortened there (Rock Ridge keeps it whole); empty
    // otherwise.
    std::string Shortened;
};

// An entry whose whole name Joliet cannot hold, laid out with Rock Ridge:
// Rock Ridge carries Path whole, Joliet readers see the entry as Joliet.
struct TShortenedName {
    std::string Path;   // "/A/B/name": its whole name and its folders' names
    std::string Joliet; // the Joliet name it got in its folder
    bool Folder = false;
    bool Imported = false; // a file of an earlier session
};

// What a generator makes its file from: every laid-out file in layout order
// (the generated ones included, marked), the session's first sector, and the
// digests of the files streamed so far.
struct TGeneratorInput {
    const std::vector<TLaidOutFile> &Files;
    uint32_t SessionStart = 0;
    // Null when the layout asks for the file's size; the stream gives the
    // digests of every file that is not generated.
    const TFileDigests *Digests = nullptr;
};

// Makes the bytes of a generated file.  The layout calls it without digests
// to learn the file's size, once every other new file has its sectors; the
// stream calls it with them when it reaches the file, and the bytes must be
// as long as they were then (a digest always takes the same room).
using TFileGenerator = std::function<std::string(const TGeneratorInput &)>;

// What an image is for.  One to be written holds only the names its own
// layout can write (whole names up to 255 bytes with Rock Ridge, Joliet's
// without).  One that only shows what a disc holds (listing, extracting,
// recovering, checking) holds every name the disc's Rock Ridge carries,
// however the next burn is set: a file is never missing from a disc's
// listing because a burn could not write its name.
enum class TImageUse { Write, Read };

class TIsoImage {
public:
    explicit TIsoImage(TImageUse Use = TImageUse::Write);
    ~TIsoImage();
    TIsoImage(const TIsoImage &) = delete;
    TIsoImage &operator=(const TIsoImage &) = delete;

    // ---- Image tree -------------------------------------------------------
    // Empties the tree (the root stays) and HeaderStream.
    bool ClearAll();
    int GetDirsCount() const;
    int GetFilesCount() const;
    TDEntry *RootDir() const { return Tree_.Root(); }
    TDEntry *FindDir(const std::string &Path) const;
    TFEntry *FindFile(const TDEntry *Dir, const std::string &Name) const;
    TDEntry *CreateDir(TDEntry *Parent, const std::string &Name, int32_t Attr);
    TDEntry *CreateDir(TDEntry *Parent, const TSearchRec &Rec);
    // 1 inserted (or refused by the tree), 0 destination missing, -1 source missing.
    int InsertFile(const std::string &DestPath, const std::string &SourceFile, bool KeepPath);
    bool InsertFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                    int32_t ImportedExtent, bool ArchiveMark);
    // InsertFile's work, giving the entry made (or refilled); null when refused.
    TFEntry *AddFile(TDEntry *Dir, const TSearchRec &Rec, const std::string &FullPath,
                     int32_t ImportedExtent);
    bool RemoveFile(const std::string &DirPath, const std::string &Name);
    // A file of Dir whose bytes Generator makes when the stream reaches it
    // (an entry of that name, an imported one too, becomes it).  Generated
    // files are laid out after every other new file of the session, so
    // that they can list them with their digests.  Null when refused.
    TFEntry *AddGeneratedFile(TDEntry *Dir, const std::string &Name, TDateTime DateTime,
                              std::shared_ptr<const TFileGenerator> Generator);
    static std::string MakeShortName(const std::string &Name);
    // A folder named Name with no source on disk: dated now, with Attr.
    static TSearchRec FolderRecord(const std::string &Name, int32_t Attr);

    const TImageTree &Tree() const { return Tree_; }
    TImageTree &Tree() { return Tree_; }
    // The builder's last refusal, whether OnMessage shows it or not.
    const std::string &LastRefusal() const { return LastRefusal_; }
    void ClearRefusal() { LastRefusal_.clear(); }

    // ---- Properties ---------------------------------------------------------
    std::string IdVolume, IdSystem, IdVolumeSet, IdPublisher, IdPreparer, IdApplication;
    std::string FileCopyright, FileAbstract, FileBibliographic;
    TDateTime DateCreation = 0, DateModification = 0, DateEffective = 0, DateExpiration = 0;
    bool JolietFileSystem = true;
    // Rock Ridge in the ISO 9660 hierarchy: whole names up to 255 bytes,
    // modes, owners, times and symbolic links for Linux readers.
    bool RockRidge = false;
    bool ReplaceFile = false;
    // Take the SHA-256 of every file's bytes as the stream or the image file
    // writer passes them (Digests).
    bool HashFiles = false;
    // A burn of an image shorter than 300 sectors is filled up to 300.
    bool WritePostGap = true;
    std::string ISOFileName;
    TImageAddFileEvent OnAddFile;
    TImageMessageEvent OnMessage;
    TImageProgressEvent OnImageProgress;

    // ---- Layout -------------------------------------------------------------
    // Lays the tree out for a session that starts at sector Start and writes
    // the leading sectors into HeaderStream.
    void LayOut(uint32_t Start);
    // Lays the image out for an image file (from sector 0).  False, with
    // nothing laid out, when a name taken while Joliet was off does not fit
    // a Joliet record: Why says which.
    bool PrepareFile(std::string &Why);
    // The path of an entry whose Joliet record would pass 255 bytes (a name
    // taken while Joliet was off), or empty when every one fits.
    std::string NameTooLongForJoliet() const;
    // Sectors a burn writes: the image, or 300 for a shorter one with WritePostGap.
    int64_t GetImageSize() const;

    uint32_t SessionStart = 0;
    int64_t PathTableSize = 0, PathTableSizeJ = 0;
    uint32_t PathTableL = 0, PathTableM = 0, PathTableLJ = 0, PathTableMJ = 0;
    uint32_t DirRecordsStart = 0, DirRecordsStartJ = 0;
    int64_t DirRecordsSize = 0, DirRecordsSizeJ = 0;
    uint32_t FirstFileSector = 0;
    // Sectors of Rock Ridge continuation areas (each folder's follow its
    // records and count in DirRecordsSize).
    uint32_t ContinuationSectors = 0;
    uint32_t FileSectors = 0;
    int64_t EndSector = 0;
    int64_t ImageSize = 0;

    // Size computations, matching the writers byte for byte.
    int64_t PathTableWidth() const;
    int64_t PathTableWidthJ() const;
    static int64_t FileAndDirDescriptorWidth(const TDEntry *Dir);
    static int64_t FileAndDirDescriptorWidthJ(const TDEntry *Dir);

    // ---- Volume structures (appended to HeaderStream) ----------------------
    void WriteVolumeDescriptor(bool Joliet);
    void WriteTVD();
    void WritePathTable(uint32_t FirstSector, bool BigEndian);
    void WritePathTableJ(uint32_t FirstSector, bool BigEndian);
    void WriteFileAndDirDescriptor(uint32_t FirstSector, uint32_t FirstFile);
    void WriteFileAndDirDescriptorJ(uint32_t FirstSector, uint32_t FirstFile);

    std::vector<uint8_t> HeaderStream;

    // ---- What the image holds ------------------------------------------------
    // Every file of the tree as the last layout placed it, in tree order
    // (folders in creation order, each folder's entries in order; the data of
    // generated files follows all other data).  Valid
    // until the tree changes; empty before a layout.  Made once a layout,
    // on the first call, and shared by every caller after it.
    const std::vector<TLaidOutFile> &LaidOutFiles() const { return *LaidOutList(); }
    std::shared_ptr<const std::vector<TLaidOutFile>> LaidOutList() const;
    // The entries the last layout gave shortened Joliet and ISO 9660 names,
    // in tree order.  Valid until the tree changes; empty before a layout.
    const std::vector<TShortenedName> &ShortenedNames() const { return Shortened_; }
    // The name of an imported file whose data lies within the sectors
    // [First, End), or empty when none does.
    std::string ImportedFileWithin(int64_t First, int64_t End) const;

    // ---- Sectors ------------------------------------------------------------------
    // The prepared image as a stream of sectors: HeaderStream (taken over,
    // so every burn needs its own layout), then each file's data read from
    // its source and padded to whole sectors.  Null when nothing is
    // prepared.  A source that cannot be opened or read, or that ends before
    // its size, fails the stream.
    std::unique_ptr<ISectorStream> TakeSectors();
    // Writes the prepared image to FileName (under a temporary name in the
    // same folder, renamed when complete).  A source that ends early is
    // padded with zeros.  Throws EInOutError.
    bool SaveToISOFile(const std::string &FileName, bool Direct);
    // The digests of the files of the last stream taken or image file
    // written with HashFiles on (see FileDigests.h); null otherwise.
    std::shared_ptr<const TFileDigests> Digests() const { return Digests_; }

private:
    // A fresh set of digests for the laid-out files when HashFiles is on or
    // a generated file needs them (empty files get theirs at once), else null.
    std::shared_ptr<TFileDigests> NewDigests();
    // LaidOutFiles without the check that a layout stands.
    std::vector<TLaidOutFile> ListFiles() const;
    // The list once made for the layout that stands; made anew otherwise.
    std::shared_ptr<const std::vector<TLaidOutFile>> CurrentList() const;
    // Whether the tree holds a generated file.
    bool HasGeneratedFiles() const;
    // Appends the file data of the image to the open descriptor fd.
    void WriteFiles(int Fd, const std::string &TargetName, int64_t &Done, int64_t Total);
    // A builder diagnostic line: kept as the last refusal and told.
    void BuilderMsg(const std::string &Message, int Level);
    void OrderDirectories();
    void ShortenLongNames();
    void JoinHardLinks();
    // "/A/B/Name" for an entry Name of Dir (Joliet names of the folders).
    std::string PathOf(const TDEntry *Dir, const std::string &Name) const;
    // The ISO 9660 records with Rock Ridge, each folder's followed by its
    // continuation areas.
    void WriteDirectoriesRr(const TRrRecords &Records);
    bool RecordsFit(const std::string &ShortName, const std::string &LongName, bool IsDir,
                    const std::string &What);
    static bool JolietRecordFits(const std::string &LongName, bool IsDir);

    TImageTree Tree_;
    std::string LastRefusal_;
    bool LaidOut_ = false; // a layout stands for the tree as it is
    // The list of the laid-out files, once asked for; dropped with the layout.
    mutable std::shared_ptr<const std::vector<TLaidOutFile>> Listed_;
    // The tree changed: the layout and its list no longer stand.
    void TreeChanged() {
        LaidOut_ = false;
        Listed_.reset();
    }
    std::vector<TShortenedName> Shortened_;
    std::shared_ptr<TFileDigests> Digests_;
};

} // namespace qb
