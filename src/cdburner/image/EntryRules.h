// What a builder does with each entry of a project before it reaches the
// image: put it in as it is, put it in with shortened Joliet and ISO 9660
// names (Rock Ridge keeps the whole name), or leave it out, and why.  The
// main window's project and the command line's paths go through these same
// rules, so that a name one of them leaves out the other leaves out too.
//
// The path of a folder, as these rules count it, is the whole local path of
// the folder (with every character Joliet forbids replaced, which keeps its
// length); a file's folder is the folder the project puts it in, or nothing
// when it lies at the image root.  Lengths count UTF-16 code units: a
// character outside the Basic Multilingual Plane counts two, a byte that is
// no UTF-8 one.
//
// The lengths guard the Joliet hierarchy: a Joliet record holds a name of at
// most 108 characters.  With Rock Ridge a name too long for Joliet is kept
// whole there and Joliet and ISO 9660 get a shortened name, so the lengths
// no longer apply and a name may have up to 255 bytes; without Joliet the
// ISO 9660 records alone count, which the image checks itself.  The image's
// own refusals stay the last guard behind these rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb {

// The longest folder path, and folder path with a file's name, that goes
// into an image with Joliet and without Rock Ridge.
constexpr size_t FolderPathLimit = 106;
constexpr size_t FilePathLimit = 107;
// The longest name Rock Ridge keeps (NAME_MAX), in bytes.
constexpr size_t RockRidgeNameLimit = 255;
// Without Rock Ridge the image takes no name of this many characters.
constexpr size_t ImageNameLimit = 128;

// The hierarchies the image carries.
struct TNameRuleSet {
    bool Joliet = true;
    bool RockRidge = false;
    // Whether the path lengths apply.
    bool PathLimits() const { return Joliet && !RockRidge; }
};

enum class TEntryRule {
    Taken,
    NameProblem,      // the image can hold no such name (NameProblem)
    JolietCharacter,  // a file's name holds * / : ; ? or a backslash
    FolderPathLength, // the folder's path is longer than FolderPathLimit
    FilePathLength,   // folder path and name are longer than FilePathLimit
    NameLength,       // longer than Rock Ridge or the image takes
};

struct TEntryVerdict {
    TEntryRule Rule = TEntryRule::Taken;
    // Why the entry is left out, as the lists of what was left out say it.
    std::string Reason;
    // Taken, with a name Joliet cannot hold: Rock Ridge carries it whole,
    // Joliet and ISO 9660 a shortened one.
    bool Shortened = false;
    // The lengths the rules counted.
    size_t FolderLength = 0;
    size_t NameLength = 0;

    bool Taken() const { return Rule == TEntryRule::Taken; }
};

// A folder whose path is FolderPath and whose name (as the image will hold
// it) is Name.  A folder left out takes everything below it along.
TEntryVerdict FolderVerdict(std::string_view FolderPath, const std::string &Name,
                            const TNameRuleSet &Rules);

// A file (or a link kept as one) named Name put into the folder whose path
// is FolderPath (empty at the image root).
TEntryVerdict FileVerdict(std::string_view FolderPath, const std::string &Name,
                          const TNameRuleSet &Rules);

// One name as Joliet may hold it: JolietName, and a backslash, which the
// image uses to separate its path components, replaced by "_" as well.
std::string JolietComponent(const std::string &Name);

// The length of a text as these rules count it (see above).
size_t RuleLength(std::string_view Text);

} // namespace qb
