// A minimal ASPI-style library for the loader tests: one adapter with one
// CD/DVD device at target 1 that answers INQUIRY and TEST UNIT READY.
// Built a second time without GetASPI32SupportInfo (QB_FAKE_PARTIAL).
#include "ScsiRequest.h"

#include <algorithm>
#include <cstring>

using namespace qb;

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void *Srb) {
    auto *b = static_cast<uint8_t *>(Srb);
    if (b[0] == SC_HA_INQUIRY) {
        auto *h = static_cast<TSRB_HAInquiry *>(Srb);
        h->HA_Count = 1;
        std::memcpy(h->HA_ManagerId, "FAKE ASPI LIB   ", 16);
        std::memcpy(h->HA_Identifier, "FAKE0", 5);
        h->SRB_Status = h->SRB_HaId == 0 ? SS_COMP : SS_INVALID_HA;
        return h->SRB_Status;
    }
    if (b[0] != SC_EXEC_SCSI_CMD) {
        b[1] = SS_ERR;
        return SS_ERR;
    }
    auto *r = static_cast<TSRB_ExecSCSICmd *>(Srb);
    if (r->SRB_HaId != 0 || r->SRB_Target != 1 || r->SRB_Lun != 0) {
        r->SRB_Status = SS_NO_DEVICE;
        return r->SRB_Status;
    }
    if (r->CDBByte[0] == 0x12) {
        uint8_t inq[36] = {0x05, 0x80, 0x05, 0x32, 31};
        std::memcpy(inq + 8, "FAKELIB DLOPEN DRIVE    0.01", 28);
        const uint32_t n = std::min(36u, uint32_t{r->SRB_BufLen});
        std::memcpy(r->SRB_BufPointer, inq, n);
        r->SRB_BufLen = n;
    }
    r->SRB_Status = SS_COMP;
    return r->SRB_Status;
}

#ifndef QB_FAKE_PARTIAL
extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
    return static_cast<uint32_t>(SS_COMP) << 8 | 1;
}
#endif
