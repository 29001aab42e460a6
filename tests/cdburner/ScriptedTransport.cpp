/*
 * Answers SCSI request records for tests. Each execute request is copied into Log, then answered
 * from Queue, or from Responder once Queue is empty; the reply's data, sense and status fields are
 * written back into the caller's record. Host adapter inquiry and abort records are answered from
 * plain fields and counters. A pending reply can start a thread that later stores the final status
 * into the caller's record, so that record must outlive the thread; the destructor joins every
 * such thread.
 */
#include "ScriptedTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include <unistd.h>

namespace qb::test {

TScriptedReply Ok(std::vector<uint8_t> Data) {
    TScriptedReply r;
    r.Data = std::move(Data);
    return r;
}

// Byte 7 gives 10 additional sense bytes, so the 18-byte buffer is exactly 8 plus 10.
TScriptedReply Check(uint8_t Key, uint8_t Asc, uint8_t Ascq) {
    TScriptedReply r;
    r.Status = SS_ERR;
    r.TargStat = STATUS_CHKCOND;
    r.Sense = std::vector<uint8_t>(18, 0);
    r.Sense[0] = 0x70;
    r.Sense[2] = Key;
    r.Sense[7] = 10;
    r.Sense[12] = Asc;
    r.Sense[13] = Ascq;
    return r;
}

TScriptedTransport::~TScriptedTransport() {
    for (auto &t : completions_)
        t.join();
}

uint32_t TScriptedTransport::GetASPI32SupportInfo() {
    // Status goes in bits 8 to 15 and the adapter count in the low byte, so two adapters give
    // (SS_COMP << 8) | 2.
    return AdapterCount ? (static_cast<uint32_t>(SS_COMP) << 8) | AdapterCount
                        : static_cast<uint32_t>(SS_NO_ADAPTERS) << 8;
}

std::vector<TRecordedRequest> TScriptedTransport::WithOp(uint8_t Op) const {
    std::vector<TRecordedRequest> v;
    for (const auto &r : Log)
        if (r.Op() == Op) v.push_back(r);
    return v;
}

uint32_t TScriptedTransport::SendASPI32Command(void *Srb) {
    auto *bytes = static_cast<uint8_t *>(Srb);
    error_.clear();
    // The first byte of every request record is its command code.
    if (bytes[0] == SC_HA_INQUIRY) {
        ++HaInquiries;
        auto *h = static_cast<TSRB_HAInquiry *>(Srb);
        if (HaInquiryFails) {
            h->SRB_Status = SS_INVALID_HA;
            return h->SRB_Status;
        }
        h->HA_Count = AdapterCount;
        // At most 16 bytes are copied and no terminator is added; shorter strings leave the
        // remaining bytes unchanged.
        std::memcpy(h->HA_ManagerId, ManagerId.data(), std::min<size_t>(16, ManagerId.size()));
        std::memcpy(h->HA_Identifier, Identifier.data(), std::min<size_t>(16, Identifier.size()));
        h->SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (bytes[0] == SC_ABORT_SRB) {
        ++Aborts;
        bytes[1] = SS_ERR;
        return SS_ERR;
    }
    if (bytes[0] != SC_EXEC_SCSI_CMD) {
        bytes[1] = SS_ERR;
        return SS_ERR;
    }

    auto &srb = *static_cast<TSRB_ExecSCSICmd *>(Srb);
    TRecordedRequest rec;
    // Data-out bytes are captured now, because the caller may reuse its buffer after the call.
    rec.Srb = srb;
    if ((srb.SRB_Flags & SRB_DIR_OUT) && srb.SRB_BufPointer)
        rec.Out.assign(srb.SRB_BufPointer, srb.SRB_BufPointer + srb.SRB_BufLen);
    Log.push_back(rec);

    TScriptedReply reply;
    // With both sources empty, the default reply applies: SS_COMP and no data.
    if (!Queue.empty()) {
        reply = Queue.front();
        Queue.pop_front();
    } else if (Responder) {
        reply = Responder(srb);
    }
    error_ = reply.TransportError;

    if ((srb.SRB_Flags & SRB_DIR_IN) && srb.SRB_BufPointer) {
        // A 36-byte reply into a 96-byte buffer copies 36 bytes and, with ReportLength, sets
        // SRB_BufLen to 36.
        const size_t n = std::min<size_t>(reply.Data.size(), srb.SRB_BufLen);
        if (n) std::memcpy(srb.SRB_BufPointer, reply.Data.data(), n);
        if (reply.ReportLength) srb.SRB_BufLen = static_cast<uint32_t>(n);
    }
    if (!reply.Sense.empty())
        std::memcpy(srb.SenseArea, reply.Sense.data(),
                    std::min<size_t>(reply.Sense.size(), sizeof srb.SenseArea));
    srb.SRB_HaStat = reply.HaStat;
    srb.SRB_TargStat = reply.TargStat;
    if (reply.Pending) {
        srb.SRB_Status = SS_PENDING;
        // With a negative delay the request stays pending for good.
        if (reply.CompleteAfterMs >= 0) {
            const int fd = static_cast<int>(srb.SRB_PostProc);
            const uint8_t status = reply.Status;
            const int delay = reply.CompleteAfterMs;
            TSRB_ExecSCSICmd *target = &srb;
            completions_.emplace_back([fd, status, delay, target] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                // The caller may poll this byte from another thread while it is written.
                std::atomic_ref<uint8_t>(target->SRB_Status).store(status);
                const uint64_t one = 1;
                // Writes an 8-byte value of 1 to the descriptor, and only when the descriptor is
                // positive.
                if (fd > 0) (void)!write(fd, &one, sizeof one);
            });
        }
        return SS_PENDING;
    }
    srb.SRB_Status = reply.Status;
    return srb.SRB_Status;
}

TScriptedLayer::TScriptedLayer() : t_(std::make_shared<TScriptedTransport>()) {
    UseTransport(t_, "SCRIPTED");
}

TScriptedLayer::~TScriptedLayer() {
    UseTransport(nullptr, "");
}

TTestDevice::TTestDevice() {
    Dev.HaId = Dev.Target = Dev.Lun = 0;
    // The handler captures this, so a copied TTestDevice would still log into the original's
    // Lines.
    Dev.OnDebugMessage = [this](TSCSIDevice *, const std::string &m, int t) {
        Lines.emplace_back(m, t);
    };
}

} // namespace qb::test
