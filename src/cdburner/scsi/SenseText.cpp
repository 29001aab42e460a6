// Decoding of status bytes and sense data into the catalogue's texts.
#include "SenseText.h"

#include <cstring>

namespace qb {

namespace {

// Pairs a catalogue constant's identifier with its text, so CatalogueText can look a message up by
// name.
struct TNamedText {
    const char *name;
    const char *text;
};

// Turns the constant's identifier into a string and puts it beside the value, so
// QB_ENTRY(ERR_NOTREADY) becomes {"ERR_NOTREADY", "NOT READY"}.
#define QB_ENTRY(n)                                                                                \
    { #n, n }
constexpr TNamedText kCatalogue[] = {
    QB_ENTRY(ERR_INVALIDREQUEST),
    QB_ENTRY(ERR_INVALIDHA),
    QB_ENTRY(ERR_NODEVICE),
    QB_ENTRY(ERR_INVALIDSRB),
    QB_ENTRY(ERR_BUFFERALIGNMENT),
    QB_ENTRY(ERR_ASPIBUSY),
    QB_ENTRY(ERR_BUFFERTOOBIG),
    QB_ENTRY(ERR_TIMEOUT),
    QB_ENTRY(ERR_SRBTIMEOUT),
    QB_ENTRY(ERR_MESSAGEREJECT),
    QB_ENTRY(ERR_BUSRESET),
    QB_ENTRY(ERR_PARITYERR),
    QB_ENTRY(ERR_REQUESTSENSEFAILED),
    QB_ENTRY(ERR_SELECTIONTIMEOUT),
    QB_ENTRY(ERR_DATAOVERRUN),
    QB_ENTRY(ERR_UNEXPECTEDBUSFREE),
    QB_ENTRY(ERR_CHECKCONDITION),
    QB_ENTRY(ERR_TARGETBUSY),
    QB_ENTRY(ERR_TARGETCONFLICT),
    QB_ENTRY(ERR_QUEFULL),
    QB_ENTRY(ERR_RECOVEREDERROR),
    QB_ENTRY(ERR_NOTREADY),
    QB_ENTRY(ERR_MEDIUMERROR),
    QB_ENTRY(ERR_HARDWAREERROR),
    QB_ENTRY(ERR_ILLEGALREQUEST),
    QB_ENTRY(ERR_UNITATTENTION),
    QB_ENTRY(ERR_DATAPROTECT),
    QB_ENTRY(ERR_ERASECHECK),
    QB_ENTRY(ERR_COPYABORTED),
    QB_ENTRY(ERR_ABORTEDCOMMAND),
    QB_ENTRY(ERR_VOLUMEOVERFLOW),
    QB_ENTRY(ERR_MISCOMPARE),
    QB_ENTRY(ERR_RESERVED),
    QB_ENTRY(ERR_FILEMARK),
    QB_ENTRY(ERR_ENDOFMEDIA),
    QB_ENTRY(ERR_ILLEGALLENGTH),
    QB_ENTRY(ERR_NONE),
    QB_ENTRY(ERR_UNKNOWN),
    QB_ENTRY(ERR_ABORTED),
    QB_ENTRY(ERR_FILEINUSE),
    QB_ENTRY(ERR_DEVICEBUSY),
    QB_ENTRY(ERR_WRITEERROR),
    QB_ENTRY(ERR_INVALIDDEVICE),
    QB_ENTRY(ERR_NEXTADRESS),
    QB_ENTRY(ERR_MAXDIRS),
    QB_ENTRY(ERR_MAXFILES),
    QB_ENTRY(ERR_INVALIDDESTDIR),
    QB_ENTRY(ERR_INVALIDFILENAME),
    QB_ENTRY(ERR_IMPORTSESSION),
    QB_ENTRY(ERR_ISOIMAGENOTFOUND),
    QB_ENTRY(ERR_5),
    QB_ENTRY(MSG_WAIT15MIN),
    QB_ENTRY(MSG_WRITESTART),
};
#undef QB_ENTRY

// Maps the target status of an SS_ERR request that had no host adapter error. GOOD and CHECK
// CONDITION both give the CHECK CONDITION class, which SenseKeyText refines from the sense data.
// Only BUSY sets TargetBusy.
std::string TargetStatusText(uint8_t TargetStatus, bool &TargetBusy) {
    switch (TargetStatus) {
    case STATUS_GOOD:
    case STATUS_CHKCOND:
        return ERR_CHECKCONDITION;
    case STATUS_BUSY:
        TargetBusy = true;
        return ERR_TARGETBUSY;
    case STATUS_RESCONF:
        return ERR_TARGETCONFLICT;
    case STATUS_QUEUE_FULL:
        return ERR_QUEFULL;
    default:
        return ERR_UNKNOWN;
    }
}

// Maps a nonzero host adapter status to its text; any value not listed gives UNKNOWN.
std::string HostStatusText(uint8_t HostAdapterStatus) {
    switch (HostAdapterStatus) {
    case 9:
        return ERR_TIMEOUT;
    case 11:
        return ERR_SRBTIMEOUT;
    case 13:
        return ERR_MESSAGEREJECT;
    case 14:
        return ERR_BUSRESET;
    case 15:
        return ERR_PARITYERR;
    case 16:
        return ERR_REQUESTSENSEFAILED;
    case 17:
        return ERR_SELECTIONTIMEOUT;
    case 18:
        return ERR_DATAOVERRUN;
    case 19:
        return ERR_UNEXPECTEDBUSFREE;
    default:
        return ERR_UNKNOWN;
    }
}

} // namespace

// Searches the message catalogue first and then the additional sense table, both front to back,
// and returns the first exact name match. For example, "ERR_NOTREADY" gives "NOT READY", and a
// name in neither table gives null.
const char *CatalogueText(const std::string &Name) {
    for (const auto &e : kCatalogue)
        if (Name == e.name) return e.text;
    // Additional sense entries are matched by their ERR_AS_<ASC>_<ASCQ> names, so one lookup
    // covers both tables.
    const TAdditionalSense *t = AdditionalSenseTable();
    for (size_t i = 0; i < AdditionalSenseCount(); ++i)
        if (Name == t[i].Name) return t[i].Text;
    return nullptr;
}

// A pair missing from the table is written out in decimal; if ASC 200, ASCQ 5 has no entry, the
// text is "200,5".
std::string AdditionalSenseText(uint8_t Asc, uint8_t Ascq) {
    if (const TAdditionalSense *e = FindAdditionalSense(Asc, Ascq)) return e->Text;
    return std::to_string(Asc) + "," + std::to_string(Ascq);
}

// Chooses the text from the request status first; only SS_ERR goes on to read the host adapter
// status and then the target status.
std::string GetAspiErrorText(uint8_t Status, uint8_t HostAdapterStatus, uint8_t TargetStatus,
                             bool &TargetBusy) {
    // Cleared first so the flag reports BUSY for this request only; every other path leaves it
    // false.
    TargetBusy = false;
    switch (Status) {
    case SS_PENDING:
    case SS_COMP:
        return ERR_NONE;
    case SS_ABORTED:
    case SS_ABORT_FAIL:
        return ERR_ABORTED;
    case SS_ERR:
        // A zero host adapter status means the adapter delivered the command, so the target's own
        // status decides the text.
        if (HostAdapterStatus == 0) return TargetStatusText(TargetStatus, TargetBusy);
        return HostStatusText(HostAdapterStatus);
    case SS_INVALID_CMD:
        return ERR_INVALIDREQUEST;
    case SS_INVALID_HA:
        return ERR_INVALIDHA;
    case SS_NO_DEVICE:
        return ERR_NODEVICE;
    case SS_INVALID_SRB:
        return ERR_INVALIDSRB;
    case SS_OLD_MANAGER:
        return ERR_BUFFERALIGNMENT;
    case SS_ASPI_IS_BUSY:
        return ERR_ASPIBUSY;
    case SS_BUFFER_TO_BIG:
        return ERR_BUFFERTOOBIG;
    default:
        return ERR_UNKNOWN;
    }
}

// Reads byte 0 and, when that holds a fixed-format code, byte 2 as well: its sense key and, for
// key 0, its three flag bits.
std::string SenseKeyText(const uint8_t *Sense) {
    // A zero response code means no sense data came back, and gives ERR_NONE.
    if (Sense[0] == 0) return ERR_NONE;
    // Fixed format, current (70h) or deferred (71h), with or without the
    // valid bit; descriptor format (72h/73h) is not decoded.
    if ((Sense[0] & 0x7E) != 0x70) return ERR_UNKNOWN;
    // The sense key is the low nibble of byte 2, so 0x05 and 0x85 both give ILLEGAL REQUEST.
    switch (Sense[2] & 0x0F) {
    case 0x0:
        // For key 0 the flags are tested in the order filemark, end of medium, incorrect length,
        // so byte 2 = 0xC0 reports FILEMARK.
        if (Sense[2] & 0x80) return ERR_FILEMARK;
        if (Sense[2] & 0x40) return ERR_ENDOFMEDIA;
        if (Sense[2] & 0x20) return ERR_ILLEGALLENGTH;
        return "NO ADDITIONAL SENSE INFORMATION";
    case 0x1:
        return ERR_RECOVEREDERROR;
    case 0x2:
        return ERR_NOTREADY;
    case 0x3:
        return ERR_MEDIUMERROR;
    case 0x4:
        return ERR_HARDWAREERROR;
    case 0x5:
        return ERR_ILLEGALREQUEST;
    case 0x6:
        return ERR_UNITATTENTION;
    case 0x7:
        return ERR_DATAPROTECT;
    case 0x8:
        return ERR_ERASECHECK;
    case 0xA:
        return ERR_COPYABORTED;
    case 0xB:
        return ERR_ABORTEDCOMMAND;
    case 0xD:
        return ERR_VOLUMEOVERFLOW;
    case 0xE:
        return ERR_MISCOMPARE;
    case 0xF:
        return ERR_RESERVED;
    default:
        return ERR_CHECKCONDITION; // 9 and C: vendor specific, obsolete
    }
}

} // namespace qb
