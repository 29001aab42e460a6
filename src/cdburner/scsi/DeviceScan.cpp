// Finding recorders and selecting one: the transport start-up as the device
// object sees it, the scan into device strings, selection by device string,
// and the per-model adjustments.
#include "ScsiDevice.h"

#include "ScsiTransport.h"
#include "SenseText.h"

#include <algorithm>
#include <cstring>

namespace qb {

namespace {

// A fixed-width text field as a string: up to the first NUL.
std::string FieldText(const uint8_t *p, size_t n) {
    const auto *end = static_cast<const uint8_t *>(std::memchr(p, 0, n));
    return std::string(reinterpret_cast<const char *>(p), end ? static_cast<size_t>(end - p) : n);
}

std::string Trim(const std::string &s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Vendor (8), product (16) and revision (4) of INQUIRY data, untrimmed.
std::string Identification(const uint8_t *Inquiry) {
    std::string s(reinterpret_cast<const char *>(Inquiry + 8), 28);
    // A short reply leaves zeros; keep the string printable.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool TSCSIDevice::InitializeASPI() {
    bool ok = false;
    try {
        ok = _InitializeASPI();
    } catch (...) {
        ok = false;
    }
    if (ok) {
        DebugMsg("_InitializeASPI Ok", 1);
        GetHostAdapterInfo(0);
        ScanDevices();
    } else {
        DebugMsg("_InitializeASPI failed", 1);
    }
    return ok;
}

uint8_t TSCSIDevice::GetHostAdapterInfo(uint8_t Adapter) {
    std::memset(&HostAdapterInfo, 0, sizeof HostAdapterInfo);
    HostAdapterInfo.SRB_Cmd = SC_HA_INQUIRY;
    HostAdapterInfo.SRB_HaId = Adapter;
    if (IScsiTransport *t = CurrentTransport()) t->SendASPI32Command(&HostAdapterInfo);
    const uint8_t n = HostAdapterInfo.SRB_Status == SS_COMP ? HostAdapterInfo.HA_Count : 255;
    DebugMsg("GetHostAdapterInfo result - " + std::to_string(n), 1);
    HostAdapterCount = static_cast<int8_t>(n);
    return n;
}

void TSCSIDevice::ScanDevices() {
    Devices.clear();
    const uint8_t savedHa = HaId, savedTarget = Target, savedLun = Lun;
    Lun = 0;
    DebugMsg(">>> " + ASPILayerName(), 1);
    // The loop's own inquiries overwrite the count; 255 (failure) reads as -1.
    const int adapters = HostAdapterCount;
    for (int a = 0; a < adapters; ++a) {
        GetHostAdapterInfo(static_cast<uint8_t>(a));
        DebugMsg(">>> " + FieldText(HostAdapterInfo.HA_ManagerId, 16) + " (" +
                     Trim(FieldText(HostAdapterInfo.HA_Identifier, 16)) + ")",
                 1);
        for (uint8_t t = 0; t < 8; ++t) {
            for (uint8_t l = 0; l < 8; ++l) {
                HaId = static_cast<uint8_t>(a);
                Target = t;
                Lun = l;
                InquiryData.fill(0);
                if (!Inquiry()) continue;
                // The whole byte: a set qualifier means no device at this lun.
                const uint8_t type = InquiryData[0];
                if (type != 5 && type != 4) continue;
                const char letter = GetDriveLetter();
                std::string s = std::to_string(a) + ":" + std::to_string(t) + ":" +
                                std::to_string(l) + "," +
                                (letter ? std::string(1, letter) + ":" : std::string("?:")) + " " +
                                Identification(InquiryData.data());
                if (type == 4) s += " (not supported)";
                Devices.push_back(s);
                DebugMsg("Device " + std::to_string(t) + " - " + s, 1);
            }
        }
    }
    HaId = savedHa;
    Target = savedTarget;
    Lun = savedLun;
    LastError.clear();
}

char TSCSIDevice::GetDriveLetter() {
    return 0;
}

uint8_t TSCSIDevice::GetDiskLetter(uint8_t Adapter, uint8_t TargetId, uint8_t Unit) {
    TSRB_GetDiskInfo r;
    std::memset(&r, 0, sizeof r);
    r.SRB_Cmd = SC_GET_DISK_INFO;
    r.SRB_HaId = Adapter;
    r.SRB_Target = TargetId;
    r.SRB_Lun = Unit;
    if (IScsiTransport *t = CurrentTransport()) t->SendASPI32Command(&r);
    return r.SRB_Status == SS_COMP ? r.SRB_Int13HDriveInfo : 255;
}

void TSCSIDevice::SetDeviceID(const std::string &Id) {
    // The drive held so far is free for others once this object works with
    // another one (the first five characters are the address).
    if (Id.substr(0, 5) != DeviceID.substr(0, 5)) ReleaseDrive();
    auto forget = [this](bool KeepName) {
        DeviceID.clear();
        if (!KeepName) DeviceName.clear();
        DeviceType = 0x7F;
        HaId = Target = Lun = kNoDevice;
    };
    if (Id.size() < 5) {
        if (!Id.empty()) DebugMsg(ERR_INVALIDDEVICE, 0);
        forget(false);
        return;
    }
    if (!IsDigit(Id[0]) || !IsDigit(Id[2]) || !IsDigit(Id[4])) {
        DebugMsg(ERR_INVALIDDEVICE, 0);
        forget(false);
        return;
    }
    HaId = static_cast<uint8_t>(Id[0] - '0');
    Target = static_cast<uint8_t>(Id[2] - '0');
    Lun = static_cast<uint8_t>(Id[4] - '0');
    DeviceID = Id;

    // Reads the capabilities before the quirk flags below are updated.
    DeviceChanged();

    const uint8_t type = InquiryData[0];
    if (!inquiryFailed_ && (type == 5 || type == 4)) {
        const std::string product(reinterpret_cast<const char *>(InquiryData.data() + 16), 16);
        const std::string p = Trim(product);
        LinkSizeQuirk = p == "CRX175E" || p == "CD-RW  CRX800E";
        UnderrunQuirk = product == "DVD-RW  DVR-103 " || product == "DVD-RW  DVR-104 ";
        if (OnDeviceChange) OnDeviceChange(this);
        return;
    }
    DebugMsg(ERR_INVALIDDEVICE, 0);
    // A failed INQUIRY leaves its explanation as the name.
    forget(inquiryFailed_);
}

void TSCSIDevice::DeviceChanged() {
    inquiryFailed_ = false;
    GetDeviceCapabilities(false);
    if (!Inquiry()) {
        inquiryFailed_ = true;
        DeviceName = LastError;
        return;
    }
    DeviceType = InquiryData[0];
    for (size_t i = 8; i < 56; ++i)
        if (InquiryData[i] < 0x20) InquiryData[i] = ' ';
    const auto *d = reinterpret_cast<const char *>(InquiryData.data());
    DeviceName =
        std::string(d + 8, 8) + " " + std::string(d + 16, 16) + " " + std::string(d + 32, 4);
}

} // namespace qb
