// The ASPI-style entry points over the virtual recorder.
//
// TVrecAspi carries the program's request records (ScsiRequest.h) to the
// recorder's drives: host adapter inquiry, device type, command execution
// (status, host and target status, sense data and the bytes received mapped
// as a real transport maps them) and abort, which a recorder that completes
// every command at once answers with SS_ERR.  The shared library
// libwnaspi32.so exports it with C linkage; tests install it in-process with
// UseTransport.
#pragma once

#include "ScsiTransport.h"
#include "VirtualRecorder.h"

#include <memory>

namespace qb::vrec {

class TVrecAspi : public qb::IScsiTransport {
public:
    explicit TVrecAspi(std::shared_ptr<VirtualRecorder> Recorder);

    uint32_t SendASPI32Command(void *Srb) override;
    uint32_t GetASPI32SupportInfo() override;
    // The drive's hold file in the store: every process using the store
    // sees it.
    std::unique_ptr<qb::TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                              std::string &Why) override;

    VirtualRecorder &Recorder() { return *Recorder_; }

private:
    uint8_t AdapterCount();
    uint32_t HostAdapterInquiry(qb::TSRB_HAInquiry &Srb);
    uint32_t DeviceType(qb::TSRB_GDEVBlock &Srb);
    uint32_t Execute(qb::TSRB_ExecSCSICmd &Srb);

    std::shared_ptr<VirtualRecorder> Recorder_;
};

} // namespace qb::vrec
