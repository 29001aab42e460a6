// The disc component's message catalogue and the decoding of a failed
// request's status bytes and sense data into text.
#pragma once

#include "ScsiRequest.h"

#include <cstdint>
#include <string>

namespace qb {

// ---- Message catalogue ----------------------------------------------------
inline constexpr const char *ERR_INVALIDREQUEST = "INVALID REQUEST";
inline constexpr const char *ERR_INVALIDHA = "INVALID HOST ADAPTER";
inline constexpr const char *ERR_NODEVICE = "NO DEVICE";
inline constexpr const char *ERR_INVALIDSRB = "INVALID SRB";
inline constexpr const char *ERR_BUFFERALIGNMENT = "BUFFER ALIGNMENT";
inline constexpr const char *ERR_ASPIBUSY = "ASPI IS BUSY";
inline constexpr const char *ERR_BUFFERTOOBIG = "BUFFER TOO BIG";
inline constexpr const char *ERR_TIMEOUT = "COMMAND TIMEOUT";
inline constexpr const char *ERR_SRBTIMEOUT = "SRB TIMEOUT";
inline constexpr const char *ERR_MESSAGEREJECT = "MESSAGE REJECT";
inline constexpr const char *ERR_BUSRESET = "BUS RESET";
inline constexpr const char *ERR_PARITYERR = "PARITY ERROR";
inline constexpr const char *ERR_REQUESTSENSEFAILED = "REQUEST SENSE FAILED";
inline constexpr const char *ERR_SELECTIONTIMEOUT = "SELECTION TIMEOUT";
inline constexpr const char *ERR_DATAOVERRUN = "DATA OVERRUN";
inline constexpr const char *ERR_UNEXPECTEDBUSFREE = "UNEXPECTED BUS FREE";
inline constexpr const char *ERR_CHECKCONDITION = "CHECK CONDITION";
inline constexpr const char *ERR_TARGETBUSY = "TARGET BUSY";
inline constexpr const char *ERR_TARGETCONFLICT = "TARGET RESERVATION CONFLICT";
inline constexpr const char *ERR_QUEFULL = "TARGET QUEUE FULL";
inline constexpr const char *ERR_RECOVEREDERROR = "RECOVERED ERROR";
inline constexpr const char *ERR_NOTREADY = "NOT READY";
inline constexpr const char *ERR_MEDIUMERROR = "MEDIUM ERROR";
inline constexpr const char *ERR_HARDWAREERROR = "HARDWARE ERROR";
inline constexpr const char *ERR_ILLEGALREQUEST = "ILLEGAL REQUEST";
inline constexpr const char *ERR_UNITATTENTION = "UNIT ATTENTION";
inline constexpr const char *ERR_DATAPROTECT = "DATA PROTECT";
inline constexpr const char *ERR_ERASECHECK = "ERASE CHECK";
inline constexpr const char *ERR_COPYABORTED = "COPYABORTED";
inline constexpr const char *ERR_ABORTEDCOMMAND = "ABORTED COMMAND";
inline constexpr const char *ERR_VOLUMEOVERFLOW = "VOLUME OVERFLOW";
inline constexpr const char *ERR_MISCOMPARE = "MISCOMPARE";
inline constexpr const char *ERR_RESERVED = "RESERVED";
inline constexpr const char *ERR_FILEMARK = "FILEMARK";
inline constexpr const char *ERR_ENDOFMEDIA = "END OF MEDIA";
inline constexpr const char *ERR_ILLEGALLENGTH = "ILLEGAL LENGTH";
inline constexpr const char *ERR_NONE = "";
inline constexpr const char *ERR_UNKNOWN = "UNKNOWN";
inline constexpr const char *ERR_ABORTED = "OPERATION ABORTED BY USER";
inline constexpr const char *ERR_FILEINUSE =
    "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE";
inline constexpr const char *ERR_DEVICEBUSY = "WRITER BUSY/BUFFER FULL";
inline constexpr const char *ERR_WRITEERROR = "WRITER ERROR";
inline constexpr const char *ERR_INVALIDDEVICE = "INVALID DEVICE ID / NOT A CD OR DVD DRIVE";
inline constexpr const char *ERR_NEXTADRESS = "ERROR GETTING NEXT WRITABLE ADDRESS";
inline constexpr const char *ERR_MAXDIRS = "MAXIMUM DIRECTORIES CAN BE %d";
inline constexpr const char *ERR_MAXFILES = "MAXIMUM FILES CAN BE %d";
inline constexpr const char *ERR_INVALIDDESTDIR = "INVALID DESTINATION PATH";
inline constexpr const char *ERR_INVALIDFILENAME =
    "ERROR IMPORTING SESSION, FILE NAME LENGTH EXCEEDS 120 CHARS";
inline constexpr const char *ERR_IMPORTSESSION = "ERROR IMPORTING SESSION";
inline constexpr const char *ERR_ISOIMAGENOTFOUND =
    "ERROR IMPORTING SESSION %d (ISO Image not found)";
inline constexpr const char *ERR_5 = "INTERNAL ERROR 0005";
inline constexpr const char *MSG_WAIT15MIN =
    "WRITING LEAD-OUT (THIS CAN TAKE APPROXIMATELY 15-20 MINUTES)";
inline constexpr const char *MSG_WRITESTART = "STARTING WRITE PROCESS ON %s AT %s";

// ---- Additional sense codes -----------------------------------------------
struct TAdditionalSense {
    uint8_t Asc;
    uint8_t Ascq;
    const char *Name; // ERR_AS_<ASC>_<ASCQ>
    const char *Text;
};

// The whole table, ordered by (ASC, ASCQ).
const TAdditionalSense *AdditionalSenseTable();
size_t AdditionalSenseCount();
// The entry for a pair, or null when the table has none.
const TAdditionalSense *FindAdditionalSense(uint8_t Asc, uint8_t Ascq);
// The entry's text, or ASC and ASCQ in decimal joined by "," (e.g. "97,0").
std::string AdditionalSenseText(uint8_t Asc, uint8_t Ascq);
// The catalogue entry with this name (ERR_... or ERR_AS_xx_yy), or null.
const char *CatalogueText(const std::string &Name);

// ---- Decoding ---------------------------------------------------------------
// The class text of a request's status bytes; TargetBusy tells whether the
// target reported BUSY.
std::string GetAspiErrorText(uint8_t Status, uint8_t HostAdapterStatus, uint8_t TargetStatus,
                             bool &TargetBusy);
// Refines a "CHECK CONDITION" class by the sense data (33 bytes).
std::string SenseKeyText(const uint8_t *Sense);

} // namespace qb
