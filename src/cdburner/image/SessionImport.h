// Importing an earlier session's directory into an image, and copying an
// imported file off the disc.
//
// The import reads sectors through a TSectorSource (the disc in a drive, or
// an image file) and adds every folder and file of the session to the
// image it is given, the files marked Imported with their recorded sector.
// It knows nothing of drives: whoever owns the drive says where the session
// starts, how many sectors one read may take and which sectors were really
// recorded.
#pragma once

#include "IsoImage.h"
#include "SectorSource.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qb {

// What an import did, beyond the entries it added: whether it found a volume
// and read its root, what it passed over and whether a limit stopped it
// before the end.  The caller decides from it whether the import may stand
// for the earlier session (a continuation that carries a cut import forward
// would silently drop the files beyond the cut).
struct TImportReport {
    int Session = 0;
    bool VolumeFound = false; // a volume descriptor was found
    bool Joliet = false;      // read from the Joliet hierarchy
    bool RockRidge = false;   // read from the ISO 9660 hierarchy with Rock Ridge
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

class TSessionImport {
public:
    // Imports into Image, reading through Read; Say gets the import's own
    // diagnostic lines.
    TSessionImport(TIsoImage &Image, TSectorSource Read, TImageMessageEvent Say);

    // Sectors one read of a directory may take.
    uint32_t DirectoryReadLength = 256;
    // The stretches [first, end) of the disc that hold recorded sectors; a
    // file whose data lies outside them is left out.  Empty: not known.
    std::vector<std::pair<uint32_t, uint32_t>> Recorded;

    // Imports the session whose volume descriptors follow sector Start + 16
    // into Dir (none: the root); Session numbers the messages.  The ISO 9660
    // hierarchy with Rock Ridge is preferred (whole names, modes, times and
    // links), then Joliet, then ISO 9660 alone; the disc is untrusted input
    // throughout.
    bool ImportAt(uint32_t Start, int Session, TDEntry *Dir);
    // Reads the hierarchy (Joliet or ISO 9660) whose root records start at
    // Sector and are Size bytes long into Dir.  With RockRidge (ISO 9660
    // only), names, modes, times and links come from each record's Rock
    // Ridge entries, after RockRidgeSkip bytes of its System Use.
    bool ImportTree(bool Joliet, uint32_t Sector, uint32_t Size, TDEntry *Dir,
                    bool RockRidge = false, uint8_t RockRidgeSkip = 0);

    TImportReport Report;
    // The session found by ImportAt: its first sector and its volume size in
    // sectors (from its volume descriptor).
    bool VolumeFound = false;
    uint32_t ImportedStart = 0;
    uint32_t ImportedVolumeSize = 0;

private:
    // The Joliet name of the file whose data starts at Extent, from the
    // session's Joliet hierarchy (read once, when first asked); empty when
    // there is none or when several Joliet names share the extent.
    std::string JolietNameAt(uint32_t Extent);
    // The data of Size bytes from Extent lies inside the volume being
    // imported and, when the recorded stretches are known, inside one of them.
    bool DataRecorded(uint32_t Extent, uint64_t Size) const;
    // Whether the ISO 9660 root whose records start at Sector carries Rock
    // Ridge, and the SUSP skip length of its records.
    bool RootHasRockRidge(uint32_t Sector, uint8_t &Skip);
    // Reads a Rock Ridge continuation area.
    bool ReadArea(uint32_t Block, uint32_t Offset, uint32_t Length,
                  std::vector<uint8_t> &Out) const;

    TIsoImage &Image_;
    TSectorSource Read_;
    TImageMessageEvent Say_;
    uint64_t VolumeEnd_ = 0; // while a volume is imported
    // The start of the volume imported through Rock Ridge, and the names of
    // its Joliet hierarchy's files by extent once read.
    uint32_t JolietVolume_ = 0;
    bool JolietNamesRead_ = false;
    std::unordered_map<uint32_t, std::string> JolietNames_;
};

// Copies an imported file's data off the disc to DestFile, which appears
// only when every sector was read.  False (and a line through Say) when a
// read fails; destination errors throw EInOutError.  The file gets the
// mode and modification time the disc recorded (RestoreFacts).
bool ExtractImportedFile(const TFEntry *Entry, const std::string &DestFile,
                         const TSectorSource &Read, const TImageMessageEvent &Say,
                         bool KeepSetId = false);
// The same for the file Name in the open folder Dir (DestFile names it in
// messages): written and renamed relative to that folder.
bool ExtractImportedFileAt(const TFEntry *Entry, int Dir, const std::string &Name,
                           const std::string &DestFile, const TSectorSource &Read,
                           const TImageMessageEvent &Say, bool KeepSetId = false);

} // namespace qb
