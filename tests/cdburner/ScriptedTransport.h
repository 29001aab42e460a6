// A transport for tests: records every request record it is handed and
// answers from a script (a queue of replies, then a responder function).
#pragma once

#include "ScsiDevice.h"
#include "ScsiTransport.h"

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

struct TScriptedReply {
    uint8_t Status = SS_COMP;
    uint8_t HaStat = 0;
    uint8_t TargStat = 0;
    std::vector<uint8_t> Data;  // data-in bytes, copied up to the request's length
    std::vector<uint8_t> Sense; // copied into the sense area
    bool ReportLength = true;   // set SRB_BufLen to the bytes delivered
    // Leave the request pending; when CompleteAfterMs >= 0 a helper thread
    // then completes it with Status and signals the request's event.
    bool Pending = false;
    int CompleteAfterMs = -1;
    std::string TransportError; // what TransportError() reports afterwards
};

struct TRecordedRequest {
    TSRB_ExecSCSICmd Srb{};   // the record as the transport received it
    std::vector<uint8_t> Out; // data-out bytes at the time of sending
    std::vector<uint8_t> Cdb() const { return {Srb.CDBByte, Srb.CDBByte + Srb.SRB_CDBLen}; }
    uint8_t Op() const { return Srb.CDBByte[0]; }
};

// Answers with status 1 and the given data.
TScriptedReply Ok(std::vector<uint8_t> Data = {});
// CHECK CONDITION with fixed-format sense (70h), the key, ASC, ASCQ.
TScriptedReply Check(uint8_t Key, uint8_t Asc, uint8_t Ascq);

class TScriptedTransport : public IScsiTransport {
public:
    ~TScriptedTransport() override;

    uint32_t SendASPI32Command(void *Srb) override;
    uint32_t GetASPI32SupportInfo() override;
    std::string TransportError() const override { return error_; }

    std::vector<TRecordedRequest> Log;
    std::deque<TScriptedReply> Queue;
    std::function<TScriptedReply(const TSRB_ExecSCSICmd &)> Responder;

    // Host adapter inquiry answers.
    bool HaInquiryFails = false;
    uint8_t AdapterCount = 1;
    std::string ManagerId = "SCRIPTED MANAGER"; // 16 characters
    std::string Identifier = "TEST ADAPTER";
    int Aborts = 0;
    int HaInquiries = 0;

    // Requests of one operation code.
    std::vector<TRecordedRequest> WithOp(uint8_t Op) const;

private:
    std::vector<std::thread> completions_;
    std::string error_;
};

// Installs a fresh scripted transport for the life of the object.
class TScriptedLayer {
public:
    TScriptedLayer();
    ~TScriptedLayer();
    TScriptedLayer(const TScriptedLayer &) = delete;
    TScriptedLayer &operator=(const TScriptedLayer &) = delete;
    TScriptedTransport &operator*() { return *t_; }
    TScriptedTransport *operator->() { return t_.get(); }

private:
    std::shared_ptr<TScriptedTransport> t_;
};

// A device object with drive 0:0:0 selected, built before the transport is
// installed (so that its constructor does not scan), plus the lines it wrote.
struct TTestDevice {
    TTestDevice();
    TSCSIDevice Dev;
    std::vector<std::pair<std::string, int>> Lines;
};

} // namespace qb::test
