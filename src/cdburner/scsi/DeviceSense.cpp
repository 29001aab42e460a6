// The device object's decoding of a failed request: LastError, TargetBusy,
// SenseData.
#include "ScsiDevice.h"

#include "SenseText.h"

#include <algorithm>

namespace qb {

// Turns a failed request's status and sense bytes into LastError and copies the sense area into
// SenseData. Additional sense text is appended only when sense byte 7 is nonzero.
std::string TSCSIDevice::GetAspiError(uint8_t Status, uint8_t HostAdapterStatus,
                                      uint8_t TargetStatus) {
    return GetAspiErrorText(Status, HostAdapterStatus, TargetStatus, TargetBusy);
}

// A check condition replaces the status text with the sense-key text. LastError must be set before
// AdditionalSenseInformation runs, because that call appends to it.
std::string TSCSIDevice::DecodeSense(const TSRB_ExecSCSICmd &Request) {
    const TSRB_ExecSCSICmd r = Request;
    std::string text = GetAspiError(r.SRB_Status, r.SRB_HaStat, r.SRB_TargStat);
    if (text == ERR_CHECKCONDITION) text = SenseKeyText(r.SenseArea);
    LastError = text;
    AdditionalSenseInformation(r);
    return text;
}

void TSCSIDevice::AdditionalSenseInformation(const TSRB_ExecSCSICmd &Request) {
    const std::string text = AdditionalSenseText(Request.SenseArea[12], Request.SenseArea[13]);
    std::copy(std::begin(Request.SenseArea), std::end(Request.SenseArea), SenseData.begin());
    if (Request.SenseArea[7] != 0) LastError += " (" + text + ")";
}

} // namespace qb
