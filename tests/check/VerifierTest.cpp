#include "Verifier.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

using namespace qb;
using namespace qbtest;

namespace {

constexpr uint32_t Sector = VerifySectorBytes;

// A session's sectors in a file: sector Lba lies at (Lba - Base) * 2048.
// Sectors named bad fail to read; every sector asked for is remembered.
class TImageReader : public TSectorReader {
public:
    TImageReader(const std::string &Path, uint32_t First)
        : Fd(::open(Path.c_str(), O_RDONLY)), Base(First) {}
    ~TImageReader() override { ::close(Fd); }

    TResult Read(uint32_t Lba, uint32_t Count, uint8_t *Buffer) override {
        ++Reads;
        if (OnRead) OnRead(Reads);
        for (uint32_t I = 0; I < Count; ++I) {
            Asked.insert(Lba + I);
            if (Bad.count(Lba + I)) return {false, "MEDIUM ERROR at " + std::to_string(Lba + I)};
        }
        if (Lba < Base) return {false, "before the session"};
        ssize_t Got = ::pread(Fd, Buffer, size_t(Count) * Sector, off_t(Lba - Base) * Sector);
        if (Got != ssize_t(size_t(Count) * Sector)) return {false, "past the end"};
        return {};
    }

    int Fd;
    uint32_t Base;
    std::set<uint32_t> Bad;
    std::set<uint32_t> Asked;
    int Reads = 0;
    std::function<void(int)> OnRead;
};

// Lays files out as a burner would (each from a sector of its own, the
// last sector padded), in memory, then writes the sectors to a file.
class TLayout {
public:
    explicit TLayout(uint32_t First) : Base(First) {}

    uint32_t Next() const { return Base + uint32_t(Sectors.size() / Sector); }
    void Gap(uint32_t Count) { Sectors.resize(Sectors.size() + size_t(Count) * Sector, 0xEE); }

    // Places Bytes as one extent at the next sector; returns its extent.
    TFileExtent Place(const std::string &Bytes) {
        TFileExtent Extent{Next(), Bytes.size()};
        Sectors.insert(Sectors.end(), Bytes.begin(), Bytes.end());
        Sectors.resize((Sectors.size() + Sector - 1) / Sector * Sector, 0x5A);
        return Extent;
    }

    void Add(const std::string &Path, const std::string &Bytes) {
        TVerifyFile File{Path, Bytes.size(), {Place(Bytes)}, Sha256Of(Bytes.data(), Bytes.size())};
        Files.push_back(File);
    }

    // A file given by extents already placed.
    void AddPlaced(const std::string &Path, const std::string &Bytes,
                   std::vector<TFileExtent> Extents) {
        Files.push_back(
            {Path, Bytes.size(), std::move(Extents), Sha256Of(Bytes.data(), Bytes.size())});
    }

    const TVerifyFile &File(const std::string &Path) const {
        for (const TVerifyFile &F : Files)
            if (F.Path == Path) return F;
        throw std::runtime_error("no file " + Path);
    }

    // The disc address of byte Offset of a file.
    std::pair<uint32_t, uint32_t> At(const std::string &Path, uint64_t Offset) const {
        for (const TFileExtent &Extent : File(Path).Extents) {
            if (Offset < Extent.Length)
                return {uint32_t(Extent.Lba + Offset / Sector), uint32_t(Offset % Sector)};
            Offset -= Extent.Length;
        }
        throw std::runtime_error("offset past " + Path);
    }

    void Flip(uint32_t Lba, uint32_t Byte) { Sectors[size_t(Lba - Base) * Sector + Byte] ^= 0x01; }

    std::string Save(const TempDir &Dir) const {
        return Dir.Write("session.iso", std::string(Sectors.begin(), Sectors.end()));
    }

    uint32_t Base;
    std::vector<uint8_t> Sectors;
    std::vector<TVerifyFile> Files;
};

std::string Pattern(size_t Size, uint32_t Seed) {
    std::mt19937 Gen(Seed);
    std::string Bytes(Size, '\0');
    for (char &C : Bytes)
        C = char(Gen());
    return Bytes;
}

// A session with the shapes that matter: files sharing transfers, an exact
// sector, an empty file, a gap, a file in two extents with another file
// between them, and one whose extents run backwards on the disc.
TLayout Sample() {
    TLayout L(5000);
    L.Add("a", Pattern(3000, 1));
    L.Add("b", Pattern(Sector, 2));
    L.Add("c", "");
    L.Add("d", Pattern(100000, 3));
    L.Gap(3);
    L.Add("e", Pattern(10, 4));
    std::string Split = Pattern(2 * Sector + 904, 5);
    TFileExtent First = L.Place(Split.substr(0, 2 * Sector));
    L.Add("f", Pattern(700, 6));
    TFileExtent Second = L.Place(Split.substr(2 * Sector));
    L.AddPlaced("split", Split, {First, Second});
    std::string Back = Pattern(Sector + 20, 7);
    TFileExtent Tail = L.Place(Back.substr(Sector));
    TFileExtent Head = L.Place(Back.substr(0, Sector));
    L.AddPlaced("back", Back, {Head, Tail});
    L.Add("g", Pattern(5 * Sector - 1, 8));
    return L;
}

struct TFault {
    std::string Path;
    uint64_t Offset;
};

struct TExpect {
    std::string Path;
    TVerifyStatus Status;
};

} // namespace

// Exactly the files holding an unreadable or changed byte are reported, with
// the first bad sector for unreadable ones, whatever the transfer size; every
// other file is verified.  Damage outside every file's bytes (a gap, the
// padding after a file's end) harms no file.
TEST(Verifier, ReportsExactlyTheDamagedFiles) {
    struct Case {
        const char *Name;
        std::vector<TFault> Unreadable;
        std::vector<TFault> Changed;
        std::vector<TExpect> Expect;
    } Cases[] = {
        {"clean", {}, {}, {}},
        {"first sector unreadable", {{"d", 0}}, {}, {{"d", TVerifyStatus::Unreadable}}},
        {"last sector of a file sharing a transfer",
         {{"a", 2999}},
         {},
         {{"a", TVerifyStatus::Unreadable}}},
        {"a byte changed in the middle", {}, {{"d", 50000}}, {{"d", TVerifyStatus::Differs}}},
        {"the last byte changed", {}, {{"g", 5 * Sector - 2}}, {{"g", TVerifyStatus::Differs}}},
        {"second extent changed",
         {},
         {{"split", 2 * Sector + 903}},
         {{"split", TVerifyStatus::Differs}}},
        {"second extent unreadable",
         {{"split", 2 * Sector}},
         {},
         {{"split", TVerifyStatus::Unreadable}}},
        {"backwards extents, the later one unreadable",
         {{"back", 0}},
         {},
         {{"back", TVerifyStatus::Unreadable}}},
        {"several at once",
         {{"b", 0}, {"d", 4096}, {"d", 90000}, {"f", 0}},
         {{"e", 9}, {"a", 0}},
         {{"a", TVerifyStatus::Differs},
          {"b", TVerifyStatus::Unreadable},
          {"d", TVerifyStatus::Unreadable},
          {"e", TVerifyStatus::Differs},
          {"f", TVerifyStatus::Unreadable}}},
    };
    for (const Case &C : Cases) {
        for (uint32_t Transfer : {1u, 4u, 64u}) {
            SCOPED_TRACE(std::string(C.Name) + ", " + std::to_string(Transfer) +
                         " sectors a transfer");
            TempDir Dir;
            TLayout L = Sample();
            for (const TFault &F : C.Changed) {
                auto [Lba, Byte] = L.At(F.Path, F.Offset);
                L.Flip(Lba, Byte);
            }
            TImageReader Reader(L.Save(Dir), L.Base);
            std::map<std::string, uint32_t> FirstBad;
            for (const TFault &F : C.Unreadable) {
                uint32_t Lba = L.At(F.Path, F.Offset).first;
                Reader.Bad.insert(Lba);
                // The first bad sector in the file's own order.
                if (!FirstBad.count(F.Path)) FirstBad[F.Path] = Lba;
            }
            TVerifyReport Report = VerifyFiles(L.Files, Reader, {Transfer});
            ASSERT_EQ(Report.Files.size(), L.Files.size());
            std::map<std::string, TVerifyStatus> Expected;
            for (const TExpect &E : C.Expect)
                Expected[E.Path] = E.Status;
            for (size_t I = 0; I < L.Files.size(); ++I) {
                const std::string &Path = L.Files[I].Path;
                const TFileVerdict &Verdict = Report.Files[I];
                TVerifyStatus Want =
                    Expected.count(Path) ? Expected[Path] : TVerifyStatus::Verified;
                EXPECT_EQ(Verdict.Status, Want) << Path << ": " << Verdict.Detail;
                if (Want == TVerifyStatus::Unreadable) {
                    EXPECT_EQ(Verdict.BadLba, FirstBad[Path]) << Path;
                    EXPECT_NE(Verdict.Detail.find("MEDIUM ERROR"), std::string::npos) << Path;
                }
            }
            EXPECT_EQ(Report.Failed, C.Expect.size());
            EXPECT_EQ(Report.Verified, L.Files.size() - C.Expect.size());
            EXPECT_FALSE(Report.Cancelled);
        }
    }
}

// Damage outside the files' bytes is never read as a fault: the gap between
// files is not even read, and changed padding after a file's end is not
// part of the file.
TEST(Verifier, IgnoresSectorsAndBytesNoFileHolds) {
    TempDir Dir;
    TLayout L = Sample();
    auto [PadLba, PadByte] = L.At("a", 2999);
    L.Flip(PadLba, PadByte + 1);
    uint32_t GapStart = L.At("d", 99999).first + 1;
    TImageReader Reader(L.Save(Dir), L.Base);
    for (uint32_t Lba = GapStart; Lba < GapStart + 3; ++Lba)
        Reader.Bad.insert(Lba);
    TVerifyReport Report = VerifyFiles(L.Files, Reader, {64});
    EXPECT_EQ(Report.Verified, L.Files.size());
    for (uint32_t Lba = GapStart; Lba < GapStart + 3; ++Lba)
        EXPECT_FALSE(Reader.Asked.count(Lba)) << Lba;
}

// Many random sessions with random damage: the damaged set is exactly the
// files that hold a bad sector or a changed byte, and no damaged file is
// ever reported verified.
TEST(Verifier, RandomDamageIsFoundExactly) {
    std::mt19937 Gen(20261213);
    for (int Round = 0; Round < 25; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        TempDir Dir;
        TLayout L(100 + Round);
        int Count = 10 + int(Gen() % 30);
        for (int I = 0; I < Count; ++I) {
            if (Gen() % 4 == 0) L.Gap(1 + Gen() % 2);
            L.Add("file" + std::to_string(I), Pattern(Gen() % 20000, Gen()));
        }
        std::set<std::string> Damaged;
        std::set<uint32_t> Bad;
        uint32_t Total = uint32_t(L.Sectors.size() / Sector);
        for (int Fault = int(Gen() % 6); Fault-- > 0;) {
            uint32_t Lba = L.Base + Gen() % Total;
            uint32_t Byte = Gen() % Sector;
            bool Unreadable = Gen() % 2;
            if (Unreadable)
                Bad.insert(Lba);
            else
                L.Flip(Lba, Byte);
            for (const TVerifyFile &F : L.Files) {
                const TFileExtent &E = F.Extents[0];
                uint64_t Offset = uint64_t(Lba - E.Lba) * Sector + (Unreadable ? 0 : Byte);
                if (E.Length > 0 && Lba >= E.Lba && Offset < E.Length) Damaged.insert(F.Path);
            }
        }
        TImageReader Reader(L.Save(Dir), L.Base);
        Reader.Bad = Bad;
        TVerifyReport Report = VerifyFiles(L.Files, Reader, {uint32_t(1 + Gen() % 70)});
        std::set<std::string> Reported;
        for (size_t I = 0; I < L.Files.size(); ++I) {
            if (Report.Files[I].Status != TVerifyStatus::Verified) Reported.insert(L.Files[I].Path);
        }
        EXPECT_EQ(Reported, Damaged);
    }
}

// Neighbouring files are read together: a run of 100 one-sector files takes
// four 32-sector transfers.
TEST(Verifier, JoinsNeighboursIntoLargeTransfers) {
    TempDir Dir;
    TLayout L(0);
    for (int I = 0; I < 100; ++I)
        L.Add("f" + std::to_string(I), Pattern(1 + I * 20, I));
    TImageReader Reader(L.Save(Dir), L.Base);
    TVerifyReport Report = VerifyFiles(L.Files, Reader, {32});
    EXPECT_EQ(Report.Verified, 100u);
    EXPECT_EQ(Reader.Reads, 4);
}

// Without digests the files can only be shown readable, and the digest of
// what was read is given.
TEST(Verifier, WithoutDigestsReportsReadable) {
    TempDir Dir;
    TLayout L = Sample();
    std::vector<TSha256Digest> Digests;
    for (TVerifyFile &F : L.Files) {
        Digests.push_back(*F.Expected);
        F.Expected.reset();
    }
    TImageReader Reader(L.Save(Dir), L.Base);
    Reader.Bad.insert(L.At("d", 0).first);
    TVerifyReport Report = VerifyFiles(L.Files, Reader);
    for (size_t I = 0; I < L.Files.size(); ++I) {
        if (L.Files[I].Path == "d") {
            EXPECT_EQ(Report.Files[I].Status, TVerifyStatus::Unreadable);
            continue;
        }
        EXPECT_EQ(Report.Files[I].Status, TVerifyStatus::Readable) << L.Files[I].Path;
        EXPECT_EQ(Report.Files[I].Actual, Digests[I]) << L.Files[I].Path;
    }
    EXPECT_EQ(Report.Readable, L.Files.size() - 1);
    EXPECT_EQ(Report.Failed, 1u);
}

// A file whose extents do not hold its size differs, without any read.
TEST(Verifier, ExtentsThatDoNotHoldTheSizeDiffer) {
    TempDir Dir;
    TLayout L(0);
    L.Add("short", Pattern(100, 1));
    L.Files[0].Size = 4096;
    L.Add("huge", Pattern(10, 2));
    L.Files[1].Extents[0] = {0xFFFFFFF0u, 1u << 20};
    L.Files[1].Size = 1u << 20;
    TImageReader Reader(L.Save(Dir), L.Base);
    TVerifyReport Report = VerifyFiles(L.Files, Reader);
    EXPECT_EQ(Report.Files[0].Status, TVerifyStatus::Differs);
    EXPECT_NE(Report.Files[0].Detail.find("4096"), std::string::npos);
    EXPECT_EQ(Report.Files[1].Status, TVerifyStatus::Differs);
    EXPECT_EQ(Reader.Reads, 0);
}

// Cancelling stops at the next transfer, between files or within one; the
// files not finished are not checked, never verified.
TEST(Verifier, CancelStopsAndLeavesTheRestUnchecked) {
    struct Case {
        uint32_t Transfer;
        int CancelAtRead;
        size_t Finished;
    } Cases[] = {
        {3, 3, 3}, // during the third file's only transfer: it is finished
        {1, 7, 2}, // during the third file's first of three: it is not
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE("transfer " + std::to_string(C.Transfer));
        TempDir Dir;
        TLayout L(0);
        for (int I = 0; I < 10; ++I)
            L.Add("f" + std::to_string(I), Pattern(3 * Sector, I));
        TImageReader Reader(L.Save(Dir), L.Base);
        std::atomic<bool> Cancel{false};
        Reader.OnRead = [&](int Reads) {
            if (Reads == C.CancelAtRead) Cancel = true;
        };
        std::vector<size_t> Told;
        TVerifyOptions Options{C.Transfer, &Cancel};
        Options.OnFile = [&](size_t Index, const TFileVerdict &) { Told.push_back(Index); };
        TVerifyReport Report = VerifyFiles(L.Files, Reader, Options);
        EXPECT_TRUE(Report.Cancelled);
        EXPECT_EQ(Report.Verified, C.Finished);
        EXPECT_EQ(Report.NotChecked, 10 - C.Finished);
        EXPECT_EQ(Told.size(), C.Finished);
        for (size_t I = 0; I < 10; ++I)
            EXPECT_EQ(Report.Files[I].Status,
                      I < C.Finished ? TVerifyStatus::Verified : TVerifyStatus::NotChecked)
                << I;
    }
}

TEST(Verifier, ProgressClimbsToTheTotal) {
    TempDir Dir;
    TLayout L = Sample();
    TImageReader Reader(L.Save(Dir), L.Base);
    Reader.Bad.insert(L.At("d", 0).first);
    std::vector<TVerifyProgress> Seen;
    TVerifyOptions Options{4};
    Options.OnProgress = [&](const TVerifyProgress &P) { Seen.push_back(P); };
    VerifyFiles(L.Files, Reader, Options);
    ASSERT_FALSE(Seen.empty());
    uint64_t Total = 0;
    for (const TVerifyFile &F : L.Files)
        Total += F.Size;
    for (size_t I = 1; I < Seen.size(); ++I) {
        EXPECT_GE(Seen[I].BytesDone, Seen[I - 1].BytesDone);
        EXPECT_GE(Seen[I].FilesDone, Seen[I - 1].FilesDone);
        EXPECT_LE(Seen[I].BytesDone, Total);
    }
    EXPECT_EQ(Seen.back().BytesDone, Total);
    EXPECT_EQ(Seen.back().BytesTotal, Total);
    EXPECT_EQ(Seen.back().FilesDone, L.Files.size());
}

// Damaged files name the earlier sessions that hold the same path intact:
// only verified copies count, newest first, across discs, and an earlier
// entry lying in the damaged file's own sectors is no copy.
TEST(Verifier, DamagedFilesNameIntactEarlierCopies) {
    auto D = [](char C) {
        TSha256Digest Digest{};
        Digest.fill(uint8_t(C));
        return Digest;
    };
    using S = TVerifyStatus;
    std::vector<TCheckedSession> Sessions = {
        {"Office_00001", 1, {{"/a", 100, D('1'), S::Verified}, {"/b", 110, D('b'), S::Verified}}},
        {"Office_00001",
         2,
         {{"/a", 200, D('2'), S::Unreadable, 201},
          {"/c", 210, D('c'), S::Verified},
          {"/b", 110, D('b'), S::Verified}}},
        {"Office_00002", 1, {{"/a", 100, D('3'), S::Readable}, {"/c", 300, D('c'), S::Differs}}},
        {"Office_00002",
         2,
         {{"/a", 400, D('3'), S::Differs},
          {"/b", 110, D('b'), S::Differs},
          {"/d", 410, D('d'), S::Unreadable, 415}}},
    };
    std::vector<TDamagedFile> Damaged = DamagedWithIntactCopies(Sessions);

    struct Want {
        std::string Disc;
        int Session;
        std::string Path;
        S Status;
        uint32_t BadLba;
        std::vector<std::tuple<std::string, int, uint32_t, bool>> Copies;
    };
    std::vector<Want> Wanted = {
        {"Office_00001", 2, "/a", S::Unreadable, 201, {{"Office_00001", 1, 100, false}}},
        {"Office_00002", 1, "/c", S::Differs, 0, {{"Office_00001", 2, 210, true}}},
        // The readable-only copy on disc 2 is not intact; disc 1's verified
        // ones are, newest first.
        {"Office_00002", 2, "/a", S::Differs, 0, {{"Office_00001", 1, 100, false}}},
        // Disc 1 names sector 110 in two sessions: one copy, newest first.
        {"Office_00002", 2, "/b", S::Differs, 0, {{"Office_00001", 2, 110, true}}},
        {"Office_00002", 2, "/d", S::Unreadable, 415, {}},
    };
    ASSERT_EQ(Damaged.size(), Wanted.size());
    for (size_t I = 0; I < Wanted.size(); ++I) {
        SCOPED_TRACE(Wanted[I].Disc + " " + std::to_string(Wanted[I].Session) + " " +
                     Wanted[I].Path);
        EXPECT_EQ(Damaged[I].DiscId, Wanted[I].Disc);
        EXPECT_EQ(Damaged[I].Session, Wanted[I].Session);
        EXPECT_EQ(Damaged[I].Path, Wanted[I].Path);
        EXPECT_EQ(Damaged[I].Status, Wanted[I].Status);
        EXPECT_EQ(Damaged[I].BadLba, Wanted[I].BadLba);
        std::vector<std::tuple<std::string, int, uint32_t, bool>> Copies;
        for (const TEarlierCopy &C : Damaged[I].IntactCopies)
            Copies.emplace_back(C.DiscId, C.Session, C.FirstSector, C.SameContent);
        EXPECT_EQ(Copies, Wanted[I].Copies);
    }
}
