// Shortened names for entries whose whole name Joliet cannot hold.
//
// Rock Ridge carries a name of up to 255 bytes whole; the Joliet and
// ISO 9660 records of the same entry then need a name of their own.  The
// shortened names depend only on the names in the folder, so every run
// gives an entry the same names and the next run's comparison finds it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qb {

// The most characters a Joliet identifier may hold within a 255-byte
// record: a file's name with its ";1", or a folder's name.
constexpr size_t JolietMaxFileChars = 108;
constexpr size_t JolietMaxDirChars = 110;

// One entry of a folder.
struct TFolderName {
    std::string Name; // the whole name, UTF-8
    bool IsDir = false;
    std::string IsoName; // the ISO 9660 name the entry has when not shortened
};

// The names one entry gets in the two hierarchies.
struct TShortNames {
    bool Shortened = false;
    std::string Joliet; // UTF-8; the whole name when it fits
    std::string Iso;    // the ISO 9660 name (upper case, no version)
};

// Whether the whole name fits a Joliet record (characters counted as the
// layout counts them).
bool JolietNameFits(const std::string &Name, bool IsDir);

// The names of every entry of one folder, in the order given.  An entry
// whose name fits Joliet keeps it and its IsoName.  One that fits but holds
// characters Joliet forbids (JolietName) gets "_" in their place and keeps
// its IsoName, unless another entry has that Joliet name: then, as every
// other entry, it is shortened.  Every other entry gets
// a Joliet name made of the name's beginning (cut between whole
// characters: a combining mark, joiner or emoji modifier stays with its
// base, and no UTF-16 surrogate pair is ever split), "~" and eight
// characters of a hash of the whole name, then the extension; and an 8.3
// ISO 9660 name of two characters of the name, "_", five characters of the
// hash and up to three of the extension.  Shortened names are unique in
// the folder (Joliet as it is recorded, "_" for the characters it forbids,
// without regard to ASCII case;
// ISO 9660 among each other and against the IsoName of the entries kept;
// names the entries kept share with each other stay as they are); a clash
// is resolved
// by hashing again with a counter, entries taken in byte order of their
// whole names, so the result depends only on the set of names.
std::vector<TShortNames> ShortenFolderNames(const std::vector<TFolderName> &Entries);

// Whether a code point continues the character before it (combining
// marks, zero-width joiners, emoji modifiers, tag characters).
bool ExtendsCharacter(char32_t C);

} // namespace qb
