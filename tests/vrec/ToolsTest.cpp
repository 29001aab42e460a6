// Unmodified burning programs on the virtual drives, through `quarnel-vdrive
// exec`: each scenario burns, continues or blanks a disc with xorriso,
// cdrskin, wodim, growisofs or quarnel-drive, then reads the disc's last
// session back three ways (through the device with xorriso; from the disc's
// image with isoinfo at the session's start, and with bsdtar from the
// image with that session's volume descriptors where a reader looks for
// them) and compares every file with its source.
#include "VrecTestSupport.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

using namespace qb::vrec;
using namespace qb::vrec::test;

#if !defined(QB_VDRIVE_BIN) || !defined(QB_DRIVE_BIN) || !defined(QB_TEST_PROGRAM_BIN)
#error "QB_VDRIVE_BIN, QB_DRIVE_BIN and QB_TEST_PROGRAM_BIN must be defined"
#endif

namespace {

namespace fs = std::filesystem;

struct Tree {
    std::string source; // "first", "second", "old": a folder of the fixture
    std::string at;     // where it is on the disc: "" the root, else a folder
    // The names as a session without Joliet or Rock Ridge names carries them
    // on: its ISO 9660 names (upper case, other characters "_").
    bool isoNames = false;
    // Upper case only: this program's ISO 9660 names, as a program that
    // continues its session without Joliet or Rock Ridge carries them on.
    bool upperNames = false;
};

struct ToolScenario {
    std::string name;
    MediumKind medium;
    // Shell lines run in the scenario's folder. {x} runs the rest of the line
    // through quarnel-vdrive exec; {first}, {second}, {old} are the source
    // folders; {asan} comes before {x} where one of our own sanitized
    // programs runs under it; {qdrive} is quarnel-drive.
    std::vector<std::string> steps;
    std::vector<Tree> expected; // what the disc holds afterwards, read back
    int sessions;               // sessions the drive reports; 0: not counted (DVD+RW, BD-RE)
    bool closed = false;        // the disc is finalized afterwards
    // isoinfo's names for the last session: "-R" Rock Ridge, "-J" Joliet.
    const char *isoinfoNames = "-R";
    // xorriso reads the disc through the device; else (a session left open,
    // as growisofs leaves a BD-R in pseudo-overwrite, which libburn does not
    // read) from its image.
    bool throughDevice = true;
    const char *disabled = nullptr;
    // Overwritable media: the sessions `quarnel-drive sessions` lists and
    // those `xorriso -toc` shows from the chain of volumes (0: not counted).
    int listed = 0;
    int tocSessions = 0;
    // Every file read back through the device has its source's permission
    // bits (both programs write Rock Ridge).
    bool modes = false;
    // Why bsdtar cannot read what the last program left (then not asked).
    const char *bsdtarCannot = nullptr;
};
QB_PRINTS_AS_NAME(ToolScenario)

// Two sessions as each program writes them, the same on every medium it takes.
const std::vector<std::string> kXorrisoTwoSessions = {
    "{x} xorriso -outdev /dev/sr0 -map {first} / -commit",
    "{x} xorriso -dev /dev/sr0 -map {second} / -commit"};
const std::vector<std::string> kGrowisofsTwoSessions = {"{x} growisofs -Z /dev/sr0 -J -R {first}",
                                                        "{x} growisofs -M /dev/sr0 -J -R {second}"};
// cdrskin writes what genisoimage makes, the second image continuing the first.
const std::vector<std::string> kCdrskinTwoSessions = {
    "genisoimage -quiet -J -R -o s1.iso {first}", "{x} cdrskin -v dev=/dev/sr0 -multi s1.iso",
    "{x} sh -c 'genisoimage -quiet -J -R -C $(cdrskin -msinfo dev=/dev/sr0) -M /dev/sr0 "
    "-o s2.iso {second}'",
    "{x} cdrskin -v dev=/dev/sr0 -multi s2.iso"};
const std::vector<Tree> kBothSessions = {{"first", ""}, {"second", ""}};
// quarnel-drive's own sessions on the media that keep sessions, and across
// programs: ours continued by growisofs and xorriso, theirs by ours.
const std::vector<std::string> kQdriveThreeSessions = {
    "{asan}{x} {qdrive} burn 0:1:0 {first}",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {old}"};
const std::vector<Tree> kQdriveThree = {{"first", "first"}, {"second", "second"}, {"old", "old"}};
const std::vector<std::string> kQdriveThenGrowisofs = {"{asan}{x} {qdrive} burn 0:1:0 {first}",
                                                       "{x} growisofs -M /dev/sr0 -J {second}"};
const std::vector<std::string> kQdriveThenGrowisofsBd = {
    "{asan}{x} {qdrive} burn 0:1:0 {first}",
    "{x} growisofs -use-the-force-luke=spare:none -M /dev/sr0 -J {second}"};
const std::vector<std::string> kGrowisofsThenQdrive = {
    "{x} growisofs -Z /dev/sr0 -J -R {first}",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"};
const std::vector<std::string> kGrowisofsThenQdriveBd = {
    "{x} growisofs -use-the-force-luke=spare:none -Z /dev/sr0 -J -R {first}",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"};
const std::vector<std::string> kQdriveThenXorriso = {
    "{asan}{x} {qdrive} burn 0:1:0 {first}", "{x} xorriso -dev /dev/sr0 -map {second} / -commit"};
const std::vector<std::string> kXorrisoThenQdrive = {
    "{x} xorriso -outdev /dev/sr0 -joliet on -map {first} / -commit",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"};
// Rock Ridge both ways: ours continued by growisofs -R and by genisoimage
// -R (written by cdrskin), theirs by ours.
const std::vector<std::string> kQdriveThenGrowisofsRr = {
    "{asan}{x} {qdrive} burn 0:1:0 {first}", "{x} growisofs -M /dev/sr0 -J -R {second}"};
const std::vector<std::string> kQdriveThenGenisoimage = {
    "{asan}{x} {qdrive} burn 0:1:0 {first}",
    "{x} sh -c 'genisoimage -quiet -J -R -C $(cdrskin -msinfo dev=/dev/sr0) -M /dev/sr0 "
    "-o s2.iso {second}'",
    "{x} cdrskin -v dev=/dev/sr0 -multi -tao s2.iso"};
const std::vector<std::string> kGenisoimageThenQdrive = {
    "genisoimage -quiet -J -R -o s1.iso {first}", "{x} cdrskin -v dev=/dev/sr0 -multi -tao s1.iso",
    "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"};
const std::vector<Tree> kOursFirst = {{"first", "first"}, {"second", ""}};
const std::vector<Tree> kOursSecond = {{"first", ""}, {"second", "second"}};

const ToolScenario kScenarios[] = {
    {"CdrTwoSessionsWithCdrskin",
     MediumKind::CdR,
     {"genisoimage -quiet -J -R -o s1.iso {first}",
      "{x} cdrskin -v dev=/dev/sr0 -multi -tao s1.iso",
      "{x} sh -c 'genisoimage -quiet -J -R -C $(cdrskin -msinfo dev=/dev/sr0) -M /dev/sr0 "
      "-o s2.iso {second}'",
      "{x} cdrskin -v dev=/dev/sr0 -multi -tao s2.iso"},
     {{"first", ""}, {"second", ""}},
     2},
    {"CdrTwoSessionsWithXorriso", MediumKind::CdR, kXorrisoTwoSessions, kBothSessions, 2},
    {"CdrTwoSessionsWithWodim",
     MediumKind::CdR,
     {"genisoimage -quiet -J -R -o s1.iso {first}",
      "{x} wodim -v gracetime=2 dev=/dev/sr0 -multi -tao -data s1.iso",
      "{x} sh -c 'genisoimage -quiet -J -R -C $(wodim -msinfo dev=/dev/sr0) -M /dev/sr0 "
      "-o s2.iso {second}'",
      "{x} wodim -v gracetime=2 dev=/dev/sr0 -multi -tao -data s2.iso"},
     {{"first", ""}, {"second", ""}},
     2},
    {"CdrwBlankedAndRewrittenWithCdrskin",
     MediumKind::CdRw,
     {"genisoimage -quiet -J -R -o s0.iso {old}", "{x} cdrskin dev=/dev/sr0 -tao s0.iso",
      "{x} cdrskin dev=/dev/sr0 blank=fast", "genisoimage -quiet -J -R -o s1.iso {first}",
      "{x} cdrskin dev=/dev/sr0 -multi -tao s1.iso"},
     {{"first", ""}},
     1},
    {"CdrwBlankedAndRewrittenWithXorriso",
     MediumKind::CdRw,
     {"{x} xorriso -outdev /dev/sr0 -map {old} / -close on -commit",
      "{x} xorriso -outdev /dev/sr0 -blank as_needed -map {first} / -commit"},
     {{"first", ""}},
     1},
    {"CdrwBlankedWithWodim",
     MediumKind::CdRw,
     {"{x} xorriso -outdev /dev/sr0 -map {old} / -commit",
      "{x} wodim -v gracetime=2 dev=/dev/sr0 blank=fast",
      "{x} xorriso -outdev /dev/sr0 -map {first} / -commit"},
     {{"first", ""}},
     1},
    {"DvdPlusRwWithGrowisofs", MediumKind::DvdPlusRw, kGrowisofsTwoSessions, kBothSessions, 0},
    {"DvdRWithGrowisofs", MediumKind::DvdR, kGrowisofsTwoSessions, kBothSessions, 2},
    // Across programs: a session of another program continued by ours, ours by another.
    {"XorrisoJolietSessionContinuedByQuarnelDrive",
     MediumKind::CdR,
     {"{x} xorriso -outdev /dev/sr0 -joliet on -map {first} / -commit",
      "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"},
     {{"first", ""}, {"second", "second"}},
     2,
     false,
     "-J"},
    {"QuarnelDriveSessionContinuedByXorriso",
     MediumKind::CdR,
     {"{asan}{x} {qdrive} burn 0:1:0 {first}", "{x} xorriso -dev /dev/sr0 -map {second} / -commit"},
     {{"first", "first"}, {"second", ""}},
     2},
    // The earlier files, whose session had Rock Ridge names and no Joliet
    // tree, go on under their Rock Ridge names, in both hierarchies.
    {"XorrisoRockRidgeSessionContinuedByQuarnelDrive",
     MediumKind::CdR,
     {"{x} xorriso -outdev /dev/sr0 -map {first} / -commit",
      "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"},
     {{"first", ""}, {"second", "second"}},
     2},
    {"XorrisoRockRidgeSessionContinuedByQuarnelDriveReadAsJoliet",
     MediumKind::CdR,
     {"{x} xorriso -outdev /dev/sr0 -map {first} / -commit",
      "{asan}{x} {qdrive} burn 0:1:0 --multisession {second}"},
     {{"first", ""}, {"second", "second"}},
     2,
     false,
     "-J"},
    // DVD+R: each session one track, closed with CLOSE SESSION 010b.
    {"DvdPlusRWithGrowisofs", MediumKind::DvdPlusR, kGrowisofsTwoSessions, kBothSessions, 2},
    {"DvdPlusRWithXorriso", MediumKind::DvdPlusR, kXorrisoTwoSessions, kBothSessions, 2},
    {"DvdPlusRWithCdrskin", MediumKind::DvdPlusR, kCdrskinTwoSessions, kBothSessions, 2},
    // growisofs -dvd-compat finalizes (CLOSE SESSION 110b), xorriso -close on
    // with 101b.
    {"DvdPlusRFinalizedByGrowisofs",
     MediumKind::DvdPlusR,
     {"{x} growisofs -dvd-compat -Z /dev/sr0 -J -R {first}"},
     {{"first", ""}},
     1,
     true},
    {"DvdPlusRFinalizedByXorriso",
     MediumKind::DvdPlusR,
     {"{x} xorriso -outdev /dev/sr0 -map {first} / -commit",
      "{x} xorriso -dev /dev/sr0 -close on -map {second} / -commit"},
     {{"first", ""}, {"second", ""}},
     2,
     true},
    {"DvdPlusRDlWithGrowisofs", MediumKind::DvdPlusRDl, kGrowisofsTwoSessions, kBothSessions, 2},
    {"DvdPlusRDlWithXorriso", MediumKind::DvdPlusRDl, kXorrisoTwoSessions, kBothSessions, 2},
    // DVD-R DL takes one session: libburn writes it only to close the disc.
    {"DvdRDlOneSessionWithXorriso",
     MediumKind::DvdRDl,
     {"{x} xorriso -outdev /dev/sr0 -close on -map {first} / -commit"},
     {{"first", ""}},
     1,
     true},
    {"DvdRDlOneSessionWithCdrskin",
     MediumKind::DvdRDl,
     {"genisoimage -quiet -J -R -o s1.iso {first}", "{x} cdrskin -v dev=/dev/sr0 s1.iso"},
     {{"first", ""}},
     1,
     true},
    // DVD-R written incrementally by libburn, sessions kept open.
    {"DvdRWithXorriso", MediumKind::DvdR, kXorrisoTwoSessions, kBothSessions, 2},
    // BD-R: growisofs formats a blank one for pseudo-overwrite and grows its
    // volume as on BD-RE, the session left open; without spare areas it
    // writes sequential sessions.
    {"BdRPseudoOverwriteWithGrowisofs", MediumKind::BdR, kGrowisofsTwoSessions, kBothSessions, 0,
     false, "-R", false},
    {"BdRWithGrowisofs",
     MediumKind::BdR,
     {"{x} growisofs -use-the-force-luke=spare:none -Z /dev/sr0 -J -R {first}",
      "{x} growisofs -use-the-force-luke=spare:none -M /dev/sr0 -J -R {second}"},
     {{"first", ""}, {"second", ""}},
     2},
    {"BdRWithXorriso", MediumKind::BdR, kXorrisoTwoSessions, kBothSessions, 2},
    {"BdRWithCdrskin", MediumKind::BdR, kCdrskinTwoSessions, kBothSessions, 2},
    {"BdRFinalizedByXorriso",
     MediumKind::BdR,
     {"{x} xorriso -outdev /dev/sr0 -close on -map {first} / -commit"},
     {{"first", ""}},
     1,
     true},
    // BD-RE: growisofs formats it (30h, least spare) and grows the volume;
    // xorriso formats it (00h) and keeps its own chain of sessions.
    {"BdReWithGrowisofs", MediumKind::BdRe, kGrowisofsTwoSessions, kBothSessions, 0},
    {"BdReWithXorriso", MediumKind::BdRe, kXorrisoTwoSessions, kBothSessions, 0},
    // quarnel-drive on the media that keep sessions: a DVD-R or DVD-RW left
    // open takes the next session from us and from growisofs.
    {"QuarnelDriveThreeSessionsOnDvdR", MediumKind::DvdR, kQdriveThreeSessions, kQdriveThree, 3,
     false, "-J"},
    {"QuarnelDriveThreeSessionsOnDvdRwSequential", MediumKind::DvdRwSequential,
     kQdriveThreeSessions, kQdriveThree, 3, false, "-J"},
    {"QuarnelDriveThreeSessionsOnDvdPlusR", MediumKind::DvdPlusR, kQdriveThreeSessions,
     kQdriveThree, 3, false, "-J"},
    {"QuarnelDriveThreeSessionsOnBdR", MediumKind::BdR, kQdriveThreeSessions, kQdriveThree, 3,
     false, "-J"},
    {"DvdRQuarnelDriveContinuedByGrowisofs", MediumKind::DvdR, kQdriveThenGrowisofs, kOursFirst, 2,
     false, "-J"},
    {"DvdPlusRQuarnelDriveContinuedByGrowisofs", MediumKind::DvdPlusR, kQdriveThenGrowisofs,
     kOursFirst, 2, false, "-J"},
    {"BdRQuarnelDriveContinuedByGrowisofs", MediumKind::BdR, kQdriveThenGrowisofsBd, kOursFirst, 2,
     false, "-J"},
    {"DvdRGrowisofsContinuedByQuarnelDrive", MediumKind::DvdR, kGrowisofsThenQdrive, kOursSecond, 2,
     false, "-J"},
    {"DvdPlusRGrowisofsContinuedByQuarnelDrive", MediumKind::DvdPlusR, kGrowisofsThenQdrive,
     kOursSecond, 2, false, "-J"},
    {"BdRGrowisofsContinuedByQuarnelDrive", MediumKind::BdR, kGrowisofsThenQdriveBd, kOursSecond, 2,
     false, "-J"},
    {"DvdRQuarnelDriveContinuedByXorriso", MediumKind::DvdR, kQdriveThenXorriso, kOursFirst, 2},
    {"DvdPlusRQuarnelDriveContinuedByXorriso", MediumKind::DvdPlusR, kQdriveThenXorriso, kOursFirst,
     2},
    {"BdRQuarnelDriveContinuedByXorriso", MediumKind::BdR, kQdriveThenXorriso, kOursFirst, 2},
    {"DvdRXorrisoContinuedByQuarnelDrive", MediumKind::DvdR, kXorrisoThenQdrive, kOursSecond, 2,
     false, "-J"},
    {"DvdPlusRXorrisoContinuedByQuarnelDrive", MediumKind::DvdPlusR, kXorrisoThenQdrive,
     kOursSecond, 2, false, "-J"},
    {"BdRXorrisoContinuedByQuarnelDrive", MediumKind::BdR, kXorrisoThenQdrive, kOursSecond, 2,
     false, "-J"},
    {"DvdRQuarnelDriveContinuedByGrowisofsRockRidge", MediumKind::DvdR, kQdriveThenGrowisofsRr,
     kOursFirst, 2, false, "-R", true, nullptr, 0, 0, true},
    {"DvdRGrowisofsContinuedByQuarnelDriveKeepsModes", MediumKind::DvdR, kGrowisofsThenQdrive,
     kOursSecond, 2, false, "-R", true, nullptr, 0, 0, true},
    {"CdrQuarnelDriveContinuedByGenisoimage", MediumKind::CdR, kQdriveThenGenisoimage, kOursFirst,
     2, false, "-R", true, nullptr, 0, 0, true},
    {"CdrGenisoimageContinuedByQuarnelDrive", MediumKind::CdR, kGenisoimageThenQdrive, kOursSecond,
     2, false, "-R", true, nullptr, 0, 0, true},
    // Overwritable media grow one volume: each of our sessions keeps its
    // own descriptors at its start (a chain xorriso lists as sessions), the
    // newest ones copied to sector 16 for every other reader.  growisofs
    // writes its first session at sector 0, over which one session shows.
    {"QuarnelDriveThreeSessionsOnDvdPlusRw", MediumKind::DvdPlusRw, kQdriveThreeSessions,
     kQdriveThree, 0, false, "-J", true, nullptr, 3, 3},
    {"QuarnelDriveThreeSessionsOnDvdRwRestricted", MediumKind::DvdRwRestricted,
     kQdriveThreeSessions, kQdriveThree, 0, false, "-J", true, nullptr, 3, 3},
    {"QuarnelDriveThreeSessionsOnDvdRam", MediumKind::DvdRam, kQdriveThreeSessions, kQdriveThree, 0,
     false, "-J", true, nullptr, 3, 3},
    {"QuarnelDriveThreeSessionsOnBdRe", MediumKind::BdRe, kQdriveThreeSessions, kQdriveThree, 0,
     false, "-J", true, nullptr, 3, 3},
    {"DvdPlusRwQuarnelDriveContinuedByGrowisofs", MediumKind::DvdPlusRw, kQdriveThenGrowisofs,
     kOursFirst, 0, false, "-J", true, nullptr, 2, 2},
    {"DvdPlusRwGrowisofsContinuedByQuarnelDrive", MediumKind::DvdPlusRw, kGrowisofsThenQdrive,
     kOursSecond, 0, false, "-J", true, nullptr, 1, 1},
    {"DvdPlusRwQuarnelDriveContinuedByXorriso", MediumKind::DvdPlusRw, kQdriveThenXorriso,
     kOursFirst, 0, false, "-R", true, nullptr, 2, 2},
    {"DvdPlusRwXorrisoContinuedByQuarnelDrive", MediumKind::DvdPlusRw, kXorrisoThenQdrive,
     kOursSecond, 0, false, "-J", true, nullptr, 2, 2},
    {"BdReQuarnelDriveContinuedByXorriso", MediumKind::BdRe, kQdriveThenXorriso, kOursFirst, 0,
     false, "-R", true, nullptr, 2, 2},
    // A DVD-R DL takes one session, written at once and closing the disc.
    {"QuarnelDriveOneSessionOnDvdRDl",
     MediumKind::DvdRDl,
     {"{asan}{x} {qdrive} burn 0:1:0 --close {first}"},
     {{"first", "first"}},
     1,
     true,
     "-J"},
    {"BdReXorrisoContinuedByQuarnelDrive", MediumKind::BdRe, kXorrisoThenQdrive, kOursSecond, 0,
     false, "-J", true, nullptr, 2, 2},
};

// The rest of the matrix: each medium a backup goes to today, with each
// burner, in three ways: two sessions of theirs, one of ours continued by
// theirs, one of theirs continued by ours.  A cell whose name a row above
// already has is that row.
enum class Way { Theirs, OursContinuedByTheirs, TheirsContinuedByOurs };
enum class Burner { Growisofs, Xorriso, Cdrskin };

struct MatrixMedium {
    const char *name;
    MediumKind kind;
};
const MatrixMedium kMatrixMedia[] = {
    {"DvdPlusR", MediumKind::DvdPlusR},
    {"DvdR", MediumKind::DvdR},
    {"DvdRwSequential", MediumKind::DvdRwSequential},
    {"DvdRwRestricted", MediumKind::DvdRwRestricted},
    {"DvdPlusRw", MediumKind::DvdPlusRw},
    {"DvdRam", MediumKind::DvdRam},
    {"BdR", MediumKind::BdR},
    {"BdRe", MediumKind::BdRe},
};

const char *burnerName(Burner b) {
    switch (b) {
    case Burner::Growisofs:
        return "Growisofs";
    case Burner::Xorriso:
        return "Xorriso";
    case Burner::Cdrskin:
        return "Cdrskin";
    }
    return "";
}

bool overwritableKind(MediumKind m) {
    return m == MediumKind::DvdRwRestricted || m == MediumKind::DvdPlusRw ||
           m == MediumKind::DvdRam || m == MediumKind::BdRe;
}

std::string cdrskinNames(MediumKind m) {
    return overwritableKind(m) ? "-R" : "-J -R";
}

// A burner's first session on a blank disc.  growisofs on a blank BD-R
// formats it for pseudo-overwrite unless told to keep it sequential.
// cdrskin takes overwritable media only with --grow_overwriteable_iso, which
// emulates sessions inside the ISO 9660 volume as growisofs -M does, and a
// BD-RE only once formatted (blank=as_needed).  That emulation rewrites the
// primary volume descriptor at sector 16 alone (the new image's, with the
// volume's whole size): a Joliet descriptor beside it would stay the first
// image's, so the images it grows carry Rock Ridge only.
std::vector<std::string> theirFirst(Burner b, MediumKind m, bool forOurs) {
    const std::string spare = m == MediumKind::BdR ? "-use-the-force-luke=spare:none " : "";
    const std::string grow = overwritableKind(m) ? "--grow_overwriteable_iso " : "";
    switch (b) {
    case Burner::Growisofs:
        return {"{x} growisofs " + spare + "-Z /dev/sr0 -J -R {first}"};
    case Burner::Xorriso:
        return {forOurs ? kXorrisoThenQdrive[0] : kXorrisoTwoSessions[0]};
    case Burner::Cdrskin: {
        const std::string names = cdrskinNames(m);
        std::vector<std::string> steps;
        if (m == MediumKind::BdRe) steps.push_back("{x} cdrskin -v dev=/dev/sr0 blank=as_needed");
        steps.push_back("genisoimage -quiet " + names + " -o s1.iso {first}");
        steps.push_back("{x} cdrskin -v dev=/dev/sr0 " + grow + "-multi s1.iso");
        return steps;
    }
    }
    return {};
}

// A burner's next session on a disc that holds one.
std::vector<std::string> theirNext(Burner b, MediumKind m) {
    const std::string spare = m == MediumKind::BdR ? "-use-the-force-luke=spare:none " : "";
    const std::string grow = overwritableKind(m) ? "--grow_overwriteable_iso " : "";
    switch (b) {
    case Burner::Growisofs:
        return {"{x} growisofs " + spare + "-M /dev/sr0 -J -R {second}"};
    case Burner::Xorriso:
        return {kXorrisoTwoSessions[1]};
    case Burner::Cdrskin:
        return {"{x} sh -c 'genisoimage -quiet " + cdrskinNames(m) + " -C $(cdrskin " + grow +
                    "-msinfo dev=/dev/sr0) -M /dev/sr0 -o s2.iso {second}'",
                "{x} cdrskin -v dev=/dev/sr0 " + grow + "-multi s2.iso"};
    }
    return {};
}

ToolScenario matrixCell(const MatrixMedium &medium, Burner b, Way way) {
    ToolScenario s;
    s.medium = medium.kind;
    const std::string burner = burnerName(b);
    const bool grown = overwritableKind(medium.kind);
    s.sessions = grown ? 0 : 2;
    auto append = [&](const std::vector<std::string> &steps) {
        s.steps.insert(s.steps.end(), steps.begin(), steps.end());
    };
    // On overwritable media the sessions listed come from the chain of
    // volumes: growisofs and genisoimage put their first volume at sector
    // 0, whose size then covers every later session; xorriso and this
    // program start at sector 32 and each later session shows.
    const bool chainFromFirst = b == Burner::Xorriso || way == Way::OursContinuedByTheirs;
    switch (way) {
    case Way::Theirs:
        s.name = std::string(medium.name) + "With" + burner;
        append(theirFirst(b, medium.kind, false));
        append(theirNext(b, medium.kind));
        s.expected = kBothSessions;
        break;
    case Way::OursContinuedByTheirs:
        s.name = std::string(medium.name) + "QuarnelDriveContinuedBy" + burner;
        append({kQdriveThreeSessions[0]});
        append(theirNext(b, medium.kind));
        s.expected = kOursFirst;
        break;
    case Way::TheirsContinuedByOurs:
        s.name = std::string(medium.name) + burner + "ContinuedByQuarnelDrive";
        append(theirFirst(b, medium.kind, true));
        append({kQdriveThreeSessions[1]});
        s.expected = kOursSecond;
        s.isoinfoNames = "-J";
        break;
    }
    if (grown) s.listed = s.tocSessions = chainFromFirst ? 2 : 1;
    // cdrskin's emulation writes the volume's new size into the descriptor
    // after the primary one too, here the terminator, whose bytes 80-87
    // must be zero: libarchive then takes the disc for no ISO 9660 volume.
    if (grown && b == Burner::Cdrskin && way == Way::Theirs)
        s.bsdtarCannot = "cdrskin leaves the volume size in the set's terminator";
    return s;
}

// The hand-written rows, then the cells of the matrix none of them is.
std::vector<ToolScenario> allScenarios() {
    std::vector<ToolScenario> all(std::begin(kScenarios), std::end(kScenarios));
    const std::size_t written = all.size();
    for (const MatrixMedium &medium : kMatrixMedia)
        for (Burner b : {Burner::Growisofs, Burner::Xorriso, Burner::Cdrskin})
            for (Way way : {Way::Theirs, Way::OursContinuedByTheirs, Way::TheirsContinuedByOurs}) {
                // cdrskin's emulation leaves the Joliet descriptor of a
                // session it continues in place, so on an overwritable disc
                // of ours (which has Joliet) Joliet readers would keep
                // seeing our session alone: no way of that tool's.
                if (b == Burner::Cdrskin && overwritableKind(medium.kind) &&
                    way == Way::OursContinuedByTheirs)
                    continue;
                ToolScenario cell = matrixCell(medium, b, way);
                const bool isWritten =
                    std::any_of(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(written),
                                [&](const ToolScenario &row) { return row.name == cell.name; });
                if (!isWritten) all.push_back(std::move(cell));
            }
    return all;
}

// How many lines of `output` start with `prefix`.
int countLines(const std::string &output, const std::string &prefix) {
    int n = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

std::string shellQuote(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Our own programs are sanitized in the test build: their runtime comes
// before the preload library.
std::string asanFirst() {
#ifdef QB_ASAN_RUNTIME
    return "LD_PRELOAD=" + shellQuote(QB_ASAN_RUNTIME) + " ";
#else
    return "";
#endif
}

// A store in DIR/store whose drive 0 holds a blank `medium`.
fs::path storeWith(const TempDir &dir, MediumKind medium, double timeScale = 0) {
    const fs::path store = dir.path() / "store";
    VirtualRecorder vr(store);
    vr.setTimeScale(timeScale);
    vr.insert("0", medium);
    return store;
}

// vdrive-test-program on /dev/sr0 under exec; its exit status, its output in `output`.
int runTestProgram(const fs::path &store, const std::string &args, std::string *output) {
    return runCommand(asanFirst() + shellQuote(QB_VDRIVE_BIN) + " --store " +
                          shellQuote(store.string()) + " exec -- " +
                          shellQuote(QB_TEST_PROGRAM_BIN) + " /dev/sr0 " + args + " 2>&1",
                      output);
}

void replaceAll(std::string &s, const std::string &what, const std::string &with) {
    for (std::size_t at = s.find(what); at != std::string::npos;
         at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

void writeFile(const fs::path &p, const std::string &content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

// Every file below `root` as its path (under `at`) and its content; folders
// as their path with a trailing "/".
std::string isoName(std::string path) {
    for (char &c : path) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/'))
            c = '_';
    }
    return path;
}

void collect(const fs::path &root, const std::string &at, std::map<std::string, std::string> &out,
             bool isoNames = false, bool upperNames = false) {
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        if (isoNames) rel = isoName(rel);
        if (upperNames)
            for (char &c : rel)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!at.empty()) rel = at + "/" + rel;
        if (e.is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            out[rel] = s.str();
        }
    }
    if (!at.empty()) out[at + "/"] = "";
}

class Tools : public ::testing::TestWithParam<ToolScenario> {
protected:
    void SetUp() override {
        if (GetParam().disabled) GTEST_SKIP() << "disabled: " << GetParam().disabled;
        VirtualRecorder vr(store());
        vr.setTimeScale(0);
        vr.insert("0", GetParam().medium);
        // The sources: names with blanks and mixed case, a file of several
        // hundred blocks, nested folders.
        writeFile(dir_.path() / "first/Read Me.txt", "the first session\n");
        writeFile(dir_.path() / "first/data/big.bin", randomBytes(700 * 1024 + 123, 1));
        writeFile(dir_.path() / "first/data/deeper/small.txt", "small\n");
        writeFile(dir_.path() / "second/Added Later.txt", "the second session\n");
        writeFile(dir_.path() / "second/more/blob.bin", randomBytes(96 * 1024, 2));
        writeFile(dir_.path() / "old/gone.txt", "erased with the disc\n");
        // Permission bits a continuation must carry on.
        fs::permissions(dir_.path() / "first/Read Me.txt", fs::perms(0600));
        fs::permissions(dir_.path() / "first/data/big.bin", fs::perms(0755));
        fs::permissions(dir_.path() / "second/Added Later.txt", fs::perms(0640));
    }

    fs::path store() const { return dir_.path() / "store"; }

    std::string expand(std::string line) const {
        replaceAll(line, "{x}",
                   shellQuote(QB_VDRIVE_BIN) + " --store " + shellQuote(store().string()) +
                       " exec --");
        replaceAll(line, "{asan}", asanFirst());
        replaceAll(line, "{qdrive}", shellQuote(QB_DRIVE_BIN));
        for (const char *folder : {"first", "second", "old"})
            replaceAll(line, std::string("{") + folder + "}", (dir_.path() / folder).string());
        return line;
    }

    // Runs one line in the scenario's folder; its output for the failure message.
    ::testing::AssertionResult step(const std::string &line) {
        std::string output;
        const std::string command =
            "cd " + shellQuote(dir_.path().string()) + " && " + expand(line) + " 2>&1";
        const int status = runCommand(command, &output);
        if (status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << line << "\nexit status " << status << "\n"
                                             << output;
    }

    TempDir dir_;
};

// Compares what a reader found with what the sources hold.
void expectSameTree(const std::map<std::string, std::string> &expected,
                    const std::map<std::string, std::string> &found, const std::string &reader) {
    EXPECT_EQ(found.size(), expected.size()) << reader;
    for (const auto &[path, content] : expected) {
        auto it = found.find(path);
        if (it == found.end()) {
            ADD_FAILURE() << reader << ": " << path << " is not on the disc";
            continue;
        }
        EXPECT_TRUE(it->second == content) << reader << ": " << path << " differs from its source";
    }
    for (const auto &[path, content] : found)
        EXPECT_TRUE(expected.count(path))
            << reader << ": " << path << " is on the disc but in no source";
}

// A copy of the disc image in which the session starting at `start` is what
// a reader that knows no sessions finds: its volume descriptors at sector
// 16, their volume space size reaching the end of the image (libisofs counts
// an added session's size from the session's own start). growisofs and
// libisoburn leave overwritable discs the same way.
fs::path lastSessionImage(const fs::path &image, uint32_t start, const fs::path &out) {
    fs::copy_file(image, out, fs::copy_options::overwrite_existing);
    if (start == 0) return out;
    std::fstream f(out, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t blocks = static_cast<uint32_t>(fs::file_size(image) / 2048);
    std::string vd(2048, '\0');
    for (uint32_t i = 16; i < 32; ++i) {
        f.seekg(std::streamoff(start + i) * 2048);
        f.read(vd.data(), 2048);
        if ((vd[0] == 1 || vd[0] == 2) && vd.compare(1, 5, "CD001") == 0) {
            for (int b = 0; b < 4; ++b) {
                vd[80 + b] = static_cast<char>(blocks >> (8 * b));
                vd[87 - b] = static_cast<char>(blocks >> (8 * b));
            }
        }
        f.seekp(std::streamoff(i) * 2048);
        f.write(vd.data(), 2048);
        if (static_cast<uint8_t>(vd[0]) == 0xFF) break; // the set's terminator
    }
    return out;
}

TEST_P(Tools, BurnContinueBlankAndReadBack) {
    const ToolScenario &s = GetParam();
    for (const std::string &line : s.steps)
        ASSERT_TRUE(step(line));
    std::map<std::string, std::string> expected;
    for (const Tree &t : s.expected)
        collect(dir_.path() / t.source, t.at, expected, t.isoNames, t.upperNames);

    VirtualRecorder vr(store());
    const DriveStatus st = vr.status("0");
    ASSERT_TRUE(st.disc);
    if (s.sessions) {
        EXPECT_EQ(st.disc->closedSessions(), s.sessions);
    }
    EXPECT_EQ(st.disc->finalized(), s.closed);
    // The last session: where the last closed one starts; overwritable media
    // and a BD-R in pseudo-overwrite keep the newest volume at sector 0.
    const bool grown = st.disc->overwritable() || st.disc->pseudoOverwrite();
    const uint32_t start = grown ? 0 : st.disc->sessionStart(st.disc->closedSessions());
    const fs::path image = dir_.path() / "disc.img";
    vr.writeImage("0", image);
    if (s.listed) {
        std::string listing;
        ASSERT_EQ(runCommand("cd " + shellQuote(dir_.path().string()) + " && " +
                                 expand("{asan}{x} {qdrive} sessions 0:1:0") + " 2>&1",
                             &listing),
                  0)
            << listing;
        EXPECT_EQ(countLines(listing, "Session "), s.listed) << listing;
        EXPECT_EQ(listing.find("no ISO 9660 volume"), std::string::npos) << listing;
    }
    if (s.tocSessions) {
        std::string toc;
        ASSERT_EQ(runCommand(expand("{x} xorriso -indev /dev/sr0 -toc") + " 2>&1", &toc), 0) << toc;
        EXPECT_EQ(countLines(toc, "ISO session"), s.tocSessions) << toc;
    }

    // xorriso through the device, as a user of the disc would read it.
    ASSERT_TRUE(step(s.throughDevice ? "{x} xorriso -indev /dev/sr0 -osirrox on -extract / readback"
                                     : "xorriso -indev stdio:" + shellQuote(image.string()) +
                                           " -osirrox on -extract / readback"));
    std::map<std::string, std::string> found;
    collect(dir_.path() / "readback", "", found);
    expectSameTree(expected, found, "xorriso");
    if (s.modes) {
        for (const Tree &t : s.expected)
            for (const auto &e : fs::recursive_directory_iterator(dir_.path() / t.source)) {
                if (!e.is_regular_file()) continue;
                const std::string rel = (t.at.empty() ? "" : t.at + "/") +
                                        fs::relative(e.path(), dir_.path() / t.source).string();
                const fs::path back = dir_.path() / "readback" / rel;
                if (!fs::exists(back)) continue; // said above
                EXPECT_EQ(fs::status(back).permissions(), fs::status(e.path()).permissions())
                    << rel;
            }
    }

    // isoinfo at the session's start: the listing, then every file.
    const std::string isoinfo = "isoinfo -i " + shellQuote(image.string()) + " -T " +
                                std::to_string(start) + " " + s.isoinfoNames;
    std::string listing;
    ASSERT_EQ(runCommand(isoinfo + " -f", &listing), 0);
    found.clear();
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Without the leading "/" and the version a Joliet name may carry
        // (readers drop it, as the kernel does).
        std::string path = line.substr(1);
        if (path.size() > 2 && path.compare(path.size() - 2, 2, ";1") == 0)
            path.resize(path.size() - 2);
        if (expected.count(path + "/")) {
            found[path + "/"] = "";
            continue;
        }
        std::string content;
        EXPECT_EQ(runCommand(isoinfo + " -x " + shellQuote(line), &content), 0) << line;
        found[path] = content;
    }
    expectSameTree(expected, found, "isoinfo");

    if (s.bsdtarCannot) return;
    // bsdtar, which knows no sessions, from the image with the last
    // session's volume descriptors where it looks for them.
    const fs::path last = lastSessionImage(image, start, dir_.path() / "last.img");
    fs::create_directory(dir_.path() / "bsdtar");
    ASSERT_TRUE(step("bsdtar -x -C bsdtar -f " + shellQuote(last.string())));
    found.clear();
    collect(dir_.path() / "bsdtar", "", found);
    expectSameTree(expected, found, "bsdtar");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Tools, ::testing::ValuesIn(allScenarios()),
                         [](const auto &param) { return std::string(param.param.name); });

// What the programs refuse on these media, as they do on real drives: the
// disc is left as it was.
struct RefusalCase {
    const char *name;
    MediumKind medium;
    const char *command; // run under exec in the scenario's folder, {first} the source
    const char *says;    // in the program's output
};
QB_PRINTS_AS_NAME(RefusalCase)

class ToolRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ToolRefusals, TheProgramRefusesAndTheDiscStaysBlank) {
    const RefusalCase &c = GetParam();
    TempDir dir;
    const fs::path store = storeWith(dir, c.medium);
    writeFile(dir.path() / "first/a.txt", "a\n");
    std::string command = c.command;
    replaceAll(command, "{first}", (dir.path() / "first").string());
    std::string output;
    EXPECT_NE(runCommand("cd " + shellQuote(dir.path().string()) + " && " +
                             shellQuote(QB_VDRIVE_BIN) + " --store " + shellQuote(store.string()) +
                             " exec -- " + command + " 2>&1",
                         &output),
              0);
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    VirtualRecorder vr(store);
    const DriveStatus st = vr.status("0");
    ASSERT_TRUE(st.disc);
    EXPECT_EQ(st.disc->status(), DiscStatus::Blank);
    EXPECT_TRUE(st.disc->tracks().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusals,
                         ::testing::Values(
                             // DVD-R DL recordings are single-session: growisofs writes none that
                             // leaves most of the disc unused, xorriso none that leaves it open.
                             RefusalCase{"GrowisofsSmallDvdRDl", MediumKind::DvdRDl,
                                         "growisofs -Z /dev/sr0 -J -R {first}",
                                         "more than 50% of space will be *wasted*"},
                             RefusalCase{"XorrisoOpenDvdRDl", MediumKind::DvdRDl,
                                         "xorriso -outdev /dev/sr0 -map {first} / -commit",
                                         "DVD-R DL media can only be written with -close \"on\""}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(ToolsExec, XorrisoBurnsAFreshStoreWithNoOptions) {
    // A store that does not exist yet: the default drive with its blank CD-R.
    TempDir dir;
    writeFile(dir.path() / "DIR/file.txt", "hello\n");
    const std::string vdrive = shellQuote(QB_VDRIVE_BIN);
    std::string output;
    ASSERT_EQ(runCommand("cd " + shellQuote(dir.path().string()) + " && QUARNELBURN_VDRIVE=" +
                             shellQuote((dir.path() / "store").string()) + " " + vdrive +
                             " exec -- xorriso -outdev /dev/sr0 -map DIR / -commit 2>&1",
                         &output),
              0)
        << output;
    VirtualRecorder vr(dir.path() / "store");
    const DriveStatus st = vr.status("0");
    ASSERT_TRUE(st.disc);
    EXPECT_EQ(st.disc->kind(), MediumKind::CdR);
    EXPECT_EQ(st.disc->closedSessions(), 1);
    ASSERT_EQ(vr.writeImage("0", dir.path() / "disc.iso"), st.disc->tracks()[0].recorded);
    std::string listing;
    ASSERT_EQ(
        runCommand("isoinfo -R -l -i " + shellQuote((dir.path() / "disc.iso").string()), &listing),
        0);
    EXPECT_NE(listing.find("file.txt"), std::string::npos) << listing;
}

TEST(ToolsExec, TheCommandsExitStatusIsExecs) {
    TempDir dir;
    const std::string base = shellQuote(QB_VDRIVE_BIN) + " --store " +
                             shellQuote((dir.path() / "store").string()) + " exec ";
    EXPECT_EQ(runCommand(base + "-- sh -c 'exit 7'"), 7);
    EXPECT_EQ(runCommand(base + "-- no-such-program-here 2>/dev/null"), 127);
    // -d names the device paths; without it every drive is /dev/sr0 on.
    std::string out;
    ASSERT_EQ(runCommand(base + "-d /dev/sr4=0:1:0 -- sh -c 'echo $QB_VDRIVE_DEVICES'", &out), 0);
    EXPECT_EQ(out, "/dev/sr4=0\n");
    ASSERT_EQ(runCommand(base + "-- sh -c 'echo $QB_VDRIVE_DEVICES'", &out), 0);
    EXPECT_EQ(out, "/dev/sr0=0\n");
    EXPECT_EQ(runCommand(base + "-d /dev/sr0=nothing -- true 2>/dev/null"), 1);
    EXPECT_EQ(runCommand(base + "-d sr0 -- true 2>/dev/null"), 2);
}

// The preload follows a device's descriptors, and only them.
TEST(ToolsExec, ADescriptorClosedBehindTheLibrarysBackIsNoLongerTheDevice) {
    TempDir dir;
    const fs::path store = dir.path() / "store";
    VirtualRecorder(store).setTimeScale(0);
    writeFile(dir.path() / "plain.txt", "plain");
    std::string output;
    EXPECT_EQ(
        runTestProgram(store, "stale " + shellQuote((dir.path() / "plain.txt").string()), &output),
        0)
        << output;
}

TEST(ToolsExec, ADescriptorInheritedAcrossExecIsStillTheDevice) {
    TempDir dir;
    storeWith(dir, MediumKind::DvdRam);
    // The store named through a link: the descriptor's file is known by what it is.
    fs::create_directory_symlink(dir.path() / "store", dir.path() / "link");
    std::string output;
    ASSERT_EQ(runCommand(shellQuote(QB_VDRIVE_BIN) + " --store " +
                             shellQuote((dir.path() / "link").string()) +
                             " exec -- sh -c 'exec 3</dev/sr0; stat -L -c %F /dev/fd/3' 2>&1",
                         &output),
              0)
        << output;
    EXPECT_EQ(output, "block special file\n");
}

TEST(ToolsExec, AThreadWaitingForTheDriveHoldsUpNoOther) {
    TempDir dir;
    // A minimal blank of a CD-RW takes 3 seconds.
    const fs::path store = storeWith(dir, MediumKind::CdRw, 0.05);
    std::string output;
    EXPECT_EQ(runTestProgram(store, "threads", &output), 0) << output;
}

// A multi-threaded program that forks while another of its threads is in
// the middle of a command: the child's own commands still run.
TEST(ToolsExec, AForkDuringACommandLeavesTheChildADrive) {
    TempDir dir;
    const fs::path store = storeWith(dir, MediumKind::CdR);
    std::string output;
    EXPECT_EQ(runTestProgram(store, "fork", &output), 0) << output;
}

// The driver counts the opens of every process: a child that opens and
// closes the device leaves the door its parent's open locked.
TEST(ToolsExec, AChildsCloseLeavesItsParentsLock) {
    TempDir dir;
    const fs::path store = storeWith(dir, MediumKind::DvdRam);
    const std::string vdrive = shellQuote(QB_VDRIVE_BIN) + " --store " + shellQuote(store.string());
    const std::string status = "env -u LD_PRELOAD " + vdrive + " status 0 | grep tray";
    std::string output;
    ASSERT_EQ(runCommand(vdrive + " exec -- sh -c " +
                             shellQuote("exec 3</dev/sr0; dd if=/dev/sr0 of=/dev/null count=0 "
                                        "2>/dev/null; " +
                                        status + "; exec 3<&-; " + status) +
                             " 2>&1",
                         &output),
              0)
        << output;
    EXPECT_EQ(output, "tray: closed, removal prevented\ntray: closed, removal allowed\n");
}

// A forked child that opens the device itself counts as an open of its own:
// its parent's close is not the last.
TEST(ToolsExec, AForkedChildsOwnOpenKeepsTheDoorLocked) {
    TempDir dir;
    const fs::path store = storeWith(dir, MediumKind::CdR);
    std::string output;
    EXPECT_EQ(runTestProgram(store, "forkedopen", &output), 0) << output;
}

// A program that locks the door and ends without closing the device leaves
// the drive free, as the kernel's last close of the device does.
struct LockCase {
    const char *name;
    const char *mode;
    MediumKind medium;
    // Unlocked as the process ends; else (killed) by the next use of the drive.
    bool atItsEnd = true;
};
QB_PRINTS_AS_NAME(LockCase)

class ToolsExecLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(ToolsExecLock, TheDoorIsUnlockedWhenTheProgramEnds) {
    TempDir dir;
    const fs::path store = storeWith(dir, GetParam().medium);
    std::string output;
    EXPECT_EQ(runTestProgram(store, GetParam().mode, &output), 0) << output;
    if (GetParam().atItsEnd) {
        EXPECT_FALSE(VirtualRecorder(store).status("0").info.removalPrevented);
    }
    EXPECT_EQ(runCommand(shellQuote(QB_VDRIVE_BIN) + " --store " + shellQuote(store.string()) +
                             " eject 0 2>&1",
                         &output),
              0)
        << output;
    VirtualRecorder vr(store);
    EXPECT_FALSE(vr.status("0").info.removalPrevented);
    EXPECT_TRUE(vr.status("0").info.trayOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolsExecLock,
    ::testing::Values(LockCase{"LockedThroughSgIo", "prevent", MediumKind::CdR},
                      LockCase{"LockedByADataOpen", "data", MediumKind::DvdRam},
                      // A child of the program locks and ends in each way a
                      // process can end without closing the device.
                      LockCase{"ChildExits", "child exit", MediumKind::CdR},
                      LockCase{"ChildEndsWithUnderscoreExit", "child _exit", MediumKind::CdR},
                      LockCase{"ChildIsKilled", "child kill", MediumKind::CdR, false},
                      LockCase{"ChildRunsItselfAgainKeepingTheDevice", "child exec",
                               MediumKind::CdR}),
    [](const auto &param) { return std::string(param.param.name); });

// Damaged sectors under exec: programs reading /dev/sr0 meet them as they
// would meet a scratched disc in a real drive.
TEST(ToolsExec, ProgramsReadingTheDeviceMeetDamagedSectors) {
    TempDir dir;
    const fs::path store = storeWith(dir, MediumKind::CdR);
    const std::string plain = randomBytes(5000, 3), broken = randomBytes(3 * 2048, 4),
                      changed = randomBytes(2 * 2048 + 100, 5);
    const fs::path iso = makeIso(
        dir.path(), "s1", {{"plain.bin", plain}, {"broken.bin", broken}, {"changed.bin", changed}});
    const std::string vdrive = shellQuote(QB_VDRIVE_BIN) + " --store " + shellQuote(store.string());
    const std::string x = vdrive + " exec -- ";
    const std::string in = "cd " + shellQuote(dir.path().string()) + " && ";
    std::string output;
    ASSERT_EQ(runCommand(in + x + "cdrskin dev=/dev/sr0 -tao s1.iso 2>&1", &output), 0) << output;

    // Where the files are: the image's sectors are the disc's.
    const Bytes image = readFile(iso);
    auto sectorOf = [&](const std::string &content) {
        for (std::size_t at = 0; at + content.size() <= image.size(); at += 2048)
            if (std::equal(content.begin(), content.end(), image.begin() + at,
                           [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
                return static_cast<uint32_t>(at / 2048);
        ADD_FAILURE() << "a file is not in the image";
        return 0u;
    };
    const uint32_t brokenAt = sectorOf(broken), changedAt = sectorOf(changed);
    // The middle sector of one file cannot be read, the second of another
    // reads changed; armed by another process, as a user would.
    ASSERT_EQ(runCommand(vdrive + " fault 0 read-error " + std::to_string(brokenAt + 1) + " 2>&1",
                         &output),
              0)
        << output;
    ASSERT_EQ(
        runCommand(vdrive + " fault 0 read-corrupt " + std::to_string(changedAt + 1) + " 2>&1",
                   &output),
        0)
        << output;

    auto dd = [&](uint32_t sector, std::string *out) {
        const fs::path to = dir.path() / ("sector" + std::to_string(sector));
        const int status =
            runCommand(in + x + "dd if=/dev/sr0 of=" + shellQuote(to.string()) +
                           " bs=2048 skip=" + std::to_string(sector) + " count=1 2>&1",
                       out);
        return std::pair{status, readFile(to)};
    };
    const auto [badStatus, badData] = dd(brokenAt + 1, &output);
    EXPECT_NE(badStatus, 0);
    EXPECT_NE(output.find("Input/output error"), std::string::npos) << output;
    EXPECT_TRUE(badData.empty());
    for (uint32_t sector : {brokenAt, brokenAt + 2, changedAt}) {
        const auto [status, data] = dd(sector, &output);
        EXPECT_EQ(status, 0) << output;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + sector * 2048) &&
                    data.size() == 2048)
            << "sector " << sector;
    }

    // Files read through the file system: the corrupted one differs from its
    // source in the damaged sector only, the others come out whole.
    auto extract = [&](const std::string &name, std::string *content) {
        const int status =
            runCommand(in + x + "isoinfo -R -i /dev/sr0 -x /" + name + " 2>/dev/null", content);
        return status;
    };
    std::string got;
    ASSERT_EQ(extract("plain.bin", &got), 0);
    EXPECT_TRUE(got == plain);
    ASSERT_EQ(extract("changed.bin", &got), 0);
    ASSERT_EQ(got.size(), changed.size());
    std::string expected = changed;
    expected[2048] = static_cast<char>(~expected[2048]);
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(got == changed);
    // isoinfo reads through SG_IO: it meets the MEDIUM ERROR and fails.
    EXPECT_NE(extract("broken.bin", &got), 0);
    EXPECT_FALSE(got == broken);

    // The faults went through the drive's state: another process counts them.
    VirtualRecorder vr(store);
    EXPECT_GE(vr.faults("0").firedReadError, 1);
    EXPECT_GE(vr.faults("0").firedReadCorrupt, 1);
}

} // namespace
