// Reading a session of a disc image back with independent readers: isoinfo
// for the listing with each file's first sector, xorriso for the contents.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qbtest {

struct TListedFile {
    uint32_t Extent = 0;
    int64_t Size = 0;
    friend bool operator==(const TListedFile &, const TListedFile &) = default;
};

// Every file of the session that starts at sector Start (Joliet names),
// by its path without the leading "/" ("home/alice/Data/a.txt"), as
// `isoinfo -J -l -T Start` lists it, without the version and without the
// dot the image gives a name without extension.  Folders are not listed.
// Charset is isoinfo's name of the character set the names are shown in
// (default: its own, ASCII).
std::map<std::string, TListedFile> ListSession(const std::string &Image, uint32_t Start,
                                               const std::string &Charset = {});

// Every file of the session extracted by `xorriso -load sbsector Start`
// into Out, by its relative path, with its content.
std::map<std::string, std::string> ExtractSession(const std::string &Image, uint32_t Start,
                                                  const std::string &Out);

// Files, as ExtractSession gives them, without the catalog files of
// sessions First to Last (backid/catalog.NNN, backid/sha256.NNN, and
// backid/README.txt once unless Readme is false), failing the test for any
// that is missing.
std::map<std::string, std::string> WithoutCatalogs(std::map<std::string, std::string> Files,
                                                   int Last, int First = 1, bool Readme = true);

// Every file of the image extracted by `bsdtar`, which reads the volume
// whose descriptors follow sector 16, into Out, by relative path.
std::map<std::string, std::string> ExtractWhole(const std::string &Image, const std::string &Out);

// The session's volume identifier, as `isoinfo -d -T Start` reports it.
std::string VolumeId(const std::string &Image, uint32_t Start);

} // namespace qbtest
