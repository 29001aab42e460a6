// TSCSIDevice: construction, diagnostics and the request path.
#include "ScsiDevice.h"

#include "Erase.h"

#include "CommandNames.h"
#include "ScsiTransport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

namespace qb {

namespace {

// Any shorter time-out is raised to this. For example, TestUnitReady(5000) is sent with 10000.
constexpr uint32_t kMinTimeoutMs = 10000;

// Codes whose failures are expected in normal use (probing, polling) and get
// no failure line; LastError is still set.
bool QuietOnFailure(uint8_t OpCode) {
    // These codes are mostly probes and polls whose failure is routine, such as test unit ready,
    // inquiry, mode sense, read disc and track information, and buffer capacity.
    switch (OpCode) {
    case 0x5C:
    case 0x12:
    case 0x35:
    case 0xBB:
    case 0x5A:
    case 0x00:
    case 0x01:
    case 0x23:
    case 0x43:
    case 0x46:
    case 0x52:
    case 0x1B:
    case 0x51:
        return true;
    default:
        return false;
    }
}

std::string Hex(unsigned Value, int Digits) {
    char s[16];
    std::snprintf(s, sizeof s, "%0*X", Digits, Value);
    return s;
}

// "nn:ss:zzz " of the local time.
std::string ClockStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tmv{};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tmv);
    char s[16];
    std::snprintf(s, sizeof s, "%02d:%02d:%03d ", tmv.tm_min, tmv.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    return s;
}

uint8_t LoadStatus(TSRB_ExecSCSICmd &r) {
    // Another thread may complete the request.
    return std::atomic_ref<uint8_t>(r.SRB_Status).load(std::memory_order_acquire);
}

int MakeCompletionEvent() {
    // The event is non-blocking, so the read after poll never stalls. Failure leaves fd at -1, and
    // callers treat that as no event.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd == 0) { // 0 means "no event" in the record
        // The record uses 0 for "no event", so descriptor 0 is moved to the lowest free number
        // from 1 and the original is closed.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        fd = moved;
    }
    return fd;
}

// Waits for the transport's completion signal or the end of the time-out.
// The signal, not the status byte, ends the wait: a transport writes the
// event after setting the status, so once it has arrived the transport is
// done with the descriptor and it may be closed.
void WaitForCompletion(TSRB_ExecSCSICmd &r, int Fd, uint32_t TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{Fd, POLLIN, 0};
        // The wait is split into poll calls of at most 2^30 ms so the count fits poll's int
        // argument.
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        // A call interrupted by a signal retries with the time that is left, while any other poll
        // error ends the wait early.
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            uint64_t v;
            (void)!read(Fd, &v, sizeof v);
            // The read drains the counter. If the status is still pending, the wakeup is not
            // counted as completion and the wait goes on until the deadline.
            if (LoadStatus(r) != SS_PENDING) break;
        }
    }
}

} // namespace

TSCSIDevice::TSCSIDevice() {
    Erasing = false;
    HaId = Target = Lun = kNoDevice;
    DoDebug = true;
    // Host adapter information and device scanning happen only when the transport layer is loaded.
    // Otherwise HaId stays kNoDevice and every command returns SS_NOT_SENT.
    if (GetASPIInitialized()) {
        GetHostAdapterInfo(0);
        ScanDevices();
    }
}

TSCSIDevice::~TSCSIDevice() {
    // The erase thread is stopped and joined first because it still calls into this device. It
    // also ends with ReleaseDrive and Erasing = false.
    StopErase();
    ReleaseDrive();
}

void TSCSIDevice::StopErase() {
    // Destroying the thread object calls Stop, which wakes its Pause, and then joins it.
    if (eraseThread_) eraseThread_.reset(); // stops and joins
}

void TSCSIDevice::DebugMsg(const std::string &Message, int mType) {
    if (DebugWindow) DebugWindow->AppendLine(Message);
    if (OnDebugMessage) OnDebugMessage(this, Message, mType);
}

bool TSCSIDevice::GetASPIInitialized() const {
    return ASPIDLLLoaded();
}

int TSCSIDevice::ExecScsiCommand(TSRB_ExecSCSICmd &Request, uint32_t Timeout) {
    // Per-command state is reset up front, so LastError, SenseData and the statuses always
    // describe this request alone.
    LastError.clear();
    TargetBusy = false;
    SenseData.fill(0);
    LastStatus = SS_NOT_SENT;
    LastHostStatus = 0;
    IScsiTransport *transport = CurrentTransport();
    if (!transport || HaId == kNoDevice) return SS_NOT_SENT;

    int event = -1;
    if (Request.SRB_Flags & SRB_EVENT_NOTIFY) event = MakeCompletionEvent();
    Request.SRB_PostProc = event > 0 ? static_cast<uintptr_t>(event) : 0;

    Request.SRB_Cmd = SC_EXEC_SCSI_CMD;
    Request.SRB_HaId = HaId;
    Request.SRB_Target = Target;
    Request.SRB_Lun = Lun;
    if (Timeout < kMinTimeoutMs) Timeout = kMinTimeoutMs;
    LastTimeout = Timeout;
    // The LUN is packed into the top three bits of CDB byte 1, keeping the low five. For example,
    // Lun 1 with byte 0x10 gives 0x30.
    Request.CDBByte[1] = static_cast<uint8_t>((Request.CDBByte[1] & 0x1F) | ((Lun & 0x07) << 5));

    transport->SendWithTimeout(&Request, Timeout);
    // The wait happens only when an event was created and the transport left the request pending.
    // Otherwise SendWithTimeout's result is taken as final.
    if (event > 0 && LoadStatus(Request) == SS_PENDING) WaitForCompletion(Request, event, Timeout);

    const uint8_t status = LoadStatus(Request);
    LastStatus = status;
    LastHostStatus = Request.SRB_HaStat;
    if (status != SS_PENDING && status != SS_COMP) {
        DecodeSense(Request);
        // A request that never reached the drive says why.
        const std::string why = transport->TransportError();
        if (!why.empty()) LastError += " (" + why + ")";
        if (!QuietOnFailure(Request.CDBByte[0])) DebugMsg(FailureLine(Request), 0);
    }
    // The descriptor is closed only after the wait, which ends on the event's signal, so the
    // transport no longer writes to it.
    if (event > 0) close(event);
    Request.SRB_PostProc = 0;
    // A request still pending after the time-out is aborted and marked as an error with a host
    // time-out. Callers then see a failure rather than a pending status.
    if (status == SS_PENDING) {
        AbortSCSICommand(Request);
        Request.SRB_Status = SS_ERR;
        Request.SRB_HaStat = HASTAT_TIMEOUT;
    }
    // The return value means "sent". The drive's answer must be read from SRB_Status or
    // LastStatus.
    return 1;
}

std::string TSCSIDevice::FailureLine(const TSRB_ExecSCSICmd &r) const {
    std::string l = std::to_string(r.SRB_HaId) + ":" + Hex(r.SRB_Target, 1) + ":" +
                    std::to_string(r.SRB_Lun) + " <" + Hex(r.SRB_Status, 2) + ">" + " [" +
                    Hex(r.SRB_BufLen, 4) + "]";
    l = "(" + Hex(r.CDBByte[0], 2) + ") {" + Hex(r.SRB_Flags, 2) + "|" + Hex(r.SRB_CDBLen, 2) +
        "} - " + l + " ";
    for (int i = 1; i < 16; ++i)
        l += Hex(r.CDBByte[i], 2) + " ";
    l = CommandName(r.CDBByte[0]) + " " + l + " ";
    l += "| ";
    if (r.SRB_BufLen != 0 && r.SRB_BufPointer) {
        // At most 65 bytes are dumped. For example, BufLen 8 dumps 8 and BufLen 512 dumps 65.
        const uint32_t n = std::min<uint32_t>(64, r.SRB_BufLen - 1) + 1;
        for (uint32_t i = 0; i < n; ++i)
            l += Hex(r.SRB_BufPointer[i], 2) + " ";
    }
    return ClockStamp() + "<<< " + l + "= " + Hex(r.SRB_HaStat, 2) + " " + Hex(r.SRB_TargStat, 2) +
           " " + Hex(r.SenseArea[0], 2) + " " + Hex(r.SenseArea[2], 2) + " " +
           "ASC:" + Hex(r.SenseArea[12], 2) + ",ASQ:" + Hex(r.SenseArea[13], 2) + " " + LastError;
}

bool TSCSIDevice::MediumOrDriveGone() const {
    // Sense key 2 with ASC 3Ah is "medium not present". The remaining tests catch a request that
    // never reached a drive.
    if ((SenseData[2] & 0x0F) == 0x02 && SenseData[12] == 0x3A) return true;
    return LastStatus == SS_NO_DEVICE || LastStatus == SS_NOT_SENT || LastStatus == SS_INVALID_HA ||
           LastHostStatus == HASTAT_SEL_TO;
}

bool TSCSIDevice::HoldDrive() {
    // A hold is for one address: after a change of drive the old one is let go.
    const std::array<uint8_t, 3> address{HaId, Target, Lun};
    // Asking again for the address already held succeeds without a new hold.
    if (DriveHold_ && HeldAddress_ == address) return true;
    ReleaseDrive();
    IScsiTransport *transport = CurrentTransport();
    if (!transport || HaId == kNoDevice) {
        LastError = "NO DRIVE SELECTED";
        return false;
    }
    std::string why;
    DriveHold_ = transport->HoldDrive(HaId, Target, Lun, why);
    if (!DriveHold_) {
        LastError = why;
        for (char &c : LastError)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return false;
    }
    HeldAddress_ = address;
    return true;
}

void TSCSIDevice::ReleaseDrive() {
    // Dropping the hold object is what lets the drive go. Calling this with no hold does nothing.
    DriveHold_.reset();
}

bool TSCSIDevice::AbortSCSICommand(const TSRB_ExecSCSICmd &Request) {
    IScsiTransport *transport = CurrentTransport();
    if (!transport) return false;
    abortRequest_ = {};
    // The abort record is the member abortRequest_, refilled for every abort. The request to abort
    // is passed by address.
    abortRequest_.SRB_Cmd = SC_ABORT_SRB;
    abortRequest_.SRB_HaId = HaId;
    abortRequest_.SRB_ToAbort = const_cast<TSRB_ExecSCSICmd *>(&Request);
    transport->SendASPI32Command(&abortRequest_);
    return abortRequest_.SRB_Status == SS_COMP;
}

} // namespace qb
