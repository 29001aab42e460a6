/*
 * Runs outside disc-image readers through Shell and turns their text output into maps keyed by
 * relative path. isoinfo listings become a first sector and a size for each file, and xorriso and
 * bsdtar extractions are read back from disk by FilesUnder. Each helper records a non-zero exit
 * status as a non-fatal test failure and still parses whatever output it got, so a failed command
 * gives an empty or partial map. WithoutCatalogs then takes the expected catalog files out of an
 * extraction, so tests compare only the files they burned.
 */
#include "SessionReadBack.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace qbtest {

namespace {
// Wraps the text in single quotes, so a path with spaces stays one shell word.
std::string Quote(const std::string &S) {
    return "'" + S + "'";
}
} // namespace

std::map<std::string, TListedFile> ListSession(const std::string &Image, uint32_t Start,
                                               const std::string &Charset) {
    std::map<std::string, TListedFile> Files;
    std::string Listing;
    // An empty Charset adds no -j option; Charset "x" with Start 0 gives "isoinfo -J -j x -l -T 0
    // -i 'img'".
    EXPECT_EQ(Shell("isoinfo -J " + (Charset.empty() ? std::string() : "-j " + Charset + " ") +
                        "-l -T " + std::to_string(Start) + " -i " + Quote(Image),
                    &Listing),
              0);
    std::istringstream In(Listing);
    std::string Line, Dir;
    const std::string Header = "Directory listing of ";
    while (std::getline(In, Line)) {
        // A header line sets Dir for the lines after it, with trailing spaces and one leading
        // slash dropped: "Directory listing of /a/b/ " gives "a/b/", and the root gives "".
        if (Line.rfind(Header, 0) == 0) {
            Dir = Line.substr(Header.size());
            while (!Dir.empty() && Dir.back() == ' ')
                Dir.pop_back();
            if (!Dir.empty() && Dir.front() == '/') Dir.erase(0, 1);
            continue;
        }
        // When Open is npos, find(']', npos) also gives npos, so a line without brackets is
        // skipped by the test below.
        const size_t Open = Line.find('[');
        const size_t Close = Line.find(']', Open);
        if (Line.empty() || Line[0] == 'd' || Open == std::string::npos ||
            Close == std::string::npos)
            continue;
        // The name is whatever follows ']', trimmed: " X.TXT;1 " becomes "X.TXT", "README."
        // becomes "README", and "a;b" keeps its ';' because "b" is not all digits.
        std::string Name = Line.substr(Close + 1);
        Name.erase(0, Name.find_first_not_of(' '));
        while (!Name.empty() && Name.back() == ' ')
            Name.pop_back();
        // The file version (";1") is not part of the name.
        if (const size_t Semi = Name.rfind(';');
            Semi != std::string::npos && Semi + 1 < Name.size() &&
            Name.find_first_not_of("0123456789", Semi + 1) == std::string::npos)
            Name.erase(Semi);
        // A name without extension carries a dot in the image, which
        // readers drop (as the kernel does for Joliet).
        if (Name.size() > 1 && Name.back() == '.') Name.pop_back();
        // A lone "." survives the dot rule because of its size check, so it is dropped here.
        if (Name.empty() || Name == "." || Name == "..") continue;
        // The size is the last number before the date.
        std::istringstream Fields(Line.substr(0, Open));
        std::string Mode, Links, Uid, Gid, Size;
        Fields >> Mode >> Links >> Uid >> Gid >> Size;
        TListedFile F;
        // std::stoul skips leading spaces and stops at the ']'; a non-numeric extent throws, which
        // ends the test.
        F.Extent = static_cast<uint32_t>(std::stoul(Line.substr(Open + 1)));
        F.Size = std::stoll(Size);
        // A path listed twice keeps its last entry.
        Files[Dir + Name] = F;
    }
    return Files;
}

namespace {
// Every regular file under Out, by relative path, with its content.
std::map<std::string, std::string> FilesUnder(const std::string &Out) {
    std::map<std::string, std::string> Files;
    // A missing Out, for example after an extraction that failed early, gives an empty map rather
    // than a filesystem error.
    if (!std::filesystem::exists(Out)) return Files;
    for (const auto &E : std::filesystem::recursive_directory_iterator(Out))
        if (E.is_regular_file())
            Files[std::filesystem::relative(E.path(), Out).string()] = ReadFile(E.path().string());
    return Files;
}
} // namespace

std::map<std::string, std::string> ExtractSession(const std::string &Image, uint32_t Start,
                                                  const std::string &Out) {
    std::string Log;
    // Standard error is folded into Log, so the failure message shows what xorriso printed.
    EXPECT_EQ(Shell("xorriso -indev " + Quote(Image) + " -load sbsector " + std::to_string(Start) +
                        " -osirrox on -extract / " + Quote(Out) + " 2>&1",
                    &Log),
              0)
        << Log;
    return FilesUnder(Out);
}

std::map<std::string, std::string> ExtractWhole(const std::string &Image, const std::string &Out) {
    // tar's -C changes into Out, so Out must exist before bsdtar runs.
    std::filesystem::create_directories(Out);
    std::string Log;
    EXPECT_EQ(Shell("bsdtar -xf " + Quote(Image) + " -C " + Quote(Out) + " 2>&1", &Log), 0) << Log;
    return FilesUnder(Out);
}

// Files is taken by value, so the caller's map is left unchanged.
std::map<std::string, std::string> WithoutCatalogs(std::map<std::string, std::string> Files,
                                                   int Last, int First, bool Readme) {
    std::vector<std::string> Names;
    if (Readme) Names.push_back("backid/README.txt");
    for (int S = First; S <= Last; ++S) {
        // This pads to three digits: S 7 gives "1007" and then "007". It holds for S from 0 to
        // 999.
        const std::string N = std::to_string(1000 + S).substr(1);
        Names.push_back("backid/catalog." + N);
        Names.push_back("backid/sha256." + N);
    }
    for (const std::string &N : Names)
        EXPECT_EQ(Files.erase(N), 1u) << N << " is missing";
    return Files;
}

std::string VolumeId(const std::string &Image, uint32_t Start) {
    std::string Info;
    EXPECT_EQ(Shell("isoinfo -d -T " + std::to_string(Start) + " -i " + Quote(Image), &Info), 0);
    const std::string Key = "Volume id: ";
    // Without the key the result is empty. Otherwise the length runs to the end of the line, or to
    // the end of Info when there is no newline, because npos makes substr take the rest.
    const size_t At = Info.find(Key);
    if (At == std::string::npos) return {};
    std::string Id = Info.substr(At + Key.size(), Info.find('\n', At) - At - Key.size());
    while (!Id.empty() && (Id.back() == ' ' || Id.back() == '\r'))
        Id.pop_back();
    return Id;
}

} // namespace qbtest
