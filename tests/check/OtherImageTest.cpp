// The verifier over an ISO image another tool wrote, with the files'
// sectors as that tool reports them.
#include "SectorSource.h"
#include "TempDir.h"
#include "Verifier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace qb;
using namespace qbtest;

namespace {

// xorriso's own account of where each file's data lies.
std::vector<TVerifyFile> XorrisoLayout(const std::string &Image) {
    // Runs xorriso over the image and turns its per-extent report into one entry per file. Lines
    // that don't match the pattern are skipped. Consecutive lines for the same path become further
    // extents of one entry, and that entry's Size is their sum.
    std::string Out;
    EXPECT_EQ(
        Shell("xorriso -indev '" + Image + "' -find / -type f -exec report_lba -- 2>/dev/null",
              &Out),
        0);
    std::vector<TVerifyFile> Files;
    // Of the captured groups, only the first, second, fourth and fifth are used: a "0" first field
    // starts an entry, the second is the extent's LBA, the fourth its byte length, and the fifth
    // the path.
    std::regex Line(R"(File data lba: +(\d+) , +(\d+) , +(\d+) , +(\d+) , '(.*)')");
    std::istringstream In(Out);
    for (std::string Text; std::getline(In, Text);) {
        std::smatch M;
        if (!std::regex_match(Text, M, Line)) continue;
        std::string Path = M[5];
        // A new entry starts on the first line, on a change of path, or when the first field is
        // "0" even if the path repeats. Other lines extend the previous entry.
        if (Files.empty() || Files.back().Path != Path || M[1] == "0")
            Files.push_back({Path, 0, {}, std::nullopt});
        uint64_t Size = std::stoull(M[4]);
        Files.back().Extents.push_back({uint32_t(std::stoul(M[2])), Size});
        Files.back().Size += Size;
    }
    return Files;
}

// Flips bit 0x40 of one byte in place. The stream is opened for both input and output so the file
// is not truncated. The put position is reset because the read moved it.
void FlipByte(const std::string &Path, uint64_t Offset) {
    std::fstream F(Path, std::ios::in | std::ios::out | std::ios::binary);
    F.seekg(std::streamoff(Offset));
    char C = 0;
    F.read(&C, 1);
    F.seekp(std::streamoff(Offset));
    C = char(C ^ 0x40);
    F.write(&C, 1);
}

} // namespace

TEST(VerifierOnOtherImages, FindsTheChangedAndTheMissingFile) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is not installed";
    TempDir Dir;
    std::map<std::string, std::string> Sources = {{"/a.txt", "a"},
                                                  {"/empty", ""},
                                                  {"/docs/big.bin", std::string()},
                                                  {"/docs/mid", std::string()}};
    // big.bin covers many sectors, and mid is 4097 bytes, so its data runs one byte into a third
    // 2048-byte sector.
    Dir.WritePattern("src/docs/big.bin", 300000, 7);
    Dir.WritePattern("src/docs/mid", 4097, 9);
    Dir.Write("src/a.txt", "a");
    Dir.Write("src/empty", "");
    // Reads the bytes back from disk so the expected digests match exactly what was mapped into
    // the image.
    for (auto &[Path, Bytes] : Sources)
        Bytes = ReadFile(Dir / ("src" + Path));
    std::string Image = Dir / "img.iso";
    ASSERT_EQ(Shell("xorriso -outdev '" + Image + "' -joliet on -map '" + (Dir / "src") +
                    "' / -commit >/dev/null 2>&1"),
              0);

    std::vector<TVerifyFile> Files = XorrisoLayout(Image);
    // Each source file must come back as exactly one entry, with its full size, or the digest
    // comparison below would mean nothing.
    ASSERT_EQ(Files.size(), Sources.size());
    for (TVerifyFile &File : Files) {
        const std::string &Bytes = Sources.at(File.Path);
        ASSERT_EQ(File.Size, Bytes.size()) << File.Path;
        File.Expected = Sha256Of(Bytes.data(), Bytes.size());
    }
    auto Statuses = [&] {
        // Reopens the image on every call, so the second call sees the flipped byte and the
        // truncation.
        TFunctionSectorReader Reader(ImageFileSectors(Image));
        TVerifyReport Report = VerifyFiles(Files, Reader, {32});
        std::map<std::string, TVerifyStatus> Result;
        for (size_t I = 0; I < Files.size(); ++I)
            Result[Files[I].Path] = Report.Files[I].Status;
        return Result;
    };
    using S = TVerifyStatus;
    EXPECT_EQ(Statuses(), (std::map<std::string, S>{{"/a.txt", S::Verified},
                                                    {"/empty", S::Verified},
                                                    {"/docs/big.bin", S::Verified},
                                                    {"/docs/mid", S::Verified}}));

    auto Find = [&](const std::string &Path) -> const TVerifyFile & {
        for (const TVerifyFile &F : Files)
            if (F.Path == Path) return F;
        throw std::runtime_error(Path);
    };
    // Change the first file's byte and cut the image file off inside the
    // file that lies last.
    FlipByte(Image, uint64_t(Find("/a.txt").Extents[0].Lba) * VerifySectorBytes);
    // Picks the non-empty file whose data starts furthest into the image. An empty file is
    // skipped, since its reported LBA holds no data to cut.
    const TVerifyFile *Last = &Files[0];
    for (const TVerifyFile &F : Files)
        if (F.Size > 0 && F.Extents[0].Lba > Last->Extents[0].Lba) Last = &F;
    // A file longer than one sector keeps its first sector after the cut but loses the rest, so
    // reading it must fail rather than differ.
    ASSERT_GT(Last->Size, VerifySectorBytes);
    ASSERT_NE(Last->Path, "/a.txt");
    // Keeps the image up to the end of the last file's first sector. With that file at LBA 40, the
    // image shrinks to 41 * 2048 bytes.
    ASSERT_EQ(::truncate(Image.c_str(), off_t(Last->Extents[0].Lba + 1) * VerifySectorBytes), 0);
    std::map<std::string, S> Want = {{"/a.txt", S::Differs},
                                     {"/empty", S::Verified},
                                     {"/docs/big.bin", S::Verified},
                                     {"/docs/mid", S::Verified}};
    Want[Last->Path] = S::Unreadable;
    EXPECT_EQ(Statuses(), Want);
}
