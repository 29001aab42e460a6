// The transport behind every SCSI request, and the choice of it.
//
// A transport carries request records (ScsiRequest.h) to drives.  Three kinds
// exist: an ASPI-style library loaded at run time (AspiTransport), the
// built-in SG_IO pass-through layer (SgioTransport), and whatever a test or
// an in-process recorder installs with UseTransport.  One transport serves
// the whole process; the device objects send through CurrentTransport().
#pragma once

#include "ScsiRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qb {

// A drive held by one burner; destroying it lets the others have the drive.
class TDriveHold {
public:
    virtual ~TDriveHold() = default;
};

class IScsiTransport {
public:
    virtual ~IScsiTransport() = default;
    // Carries one request record (any SC_* kind); returns its status.
    virtual uint32_t SendASPI32Command(void *Srb) = 0;
    // The same with the time-out (ms) the command needs: a transport that
    // bounds requests itself (the pass-through layer hands a limit to the
    // kernel) takes it; the others have no use for it.
    virtual uint32_t SendWithTimeout(void *Srb, uint32_t TimeoutMs) {
        (void)TimeoutMs;
        return SendASPI32Command(Srb);
    }
    // Holds the drive at the address against every other holder until the
    // returned object is destroyed; null with Why when another has it.  This
    // base form excludes the other holders of this process only; transports
    // that can reach further (a lock on the device node, the library's own
    // hold) exclude other processes as well.
    virtual std::unique_ptr<TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                                  std::string &Why);
    // Adapter count in the low byte, status (SS_COMP or SS_NO_ADAPTERS) above.
    virtual uint32_t GetASPI32SupportInfo() = 0;
    // Why the last request did not reach the drive (device could not be
    // opened, the system call failed); empty when it did reach it.
    virtual std::string TransportError() const { return {}; }
};

// A hold that lasts while the process-wide table of held drives has its key.
std::unique_ptr<TDriveHold> HoldInProcess(const std::string &Key, std::string &Why);

// Layer names as the scan reports them.
inline constexpr const char *kLibraryLayerName = "libwnaspi32.so";
inline constexpr const char *kPassThroughLayerName = "NXASPI32";

// Selects a transport: the library (./libwnaspi32.so, then through the
// loader's search path), else the pass-through layer when it finds a drive.
// Returns whether one is selected.
bool _InitializeASPI();
// Drops the selected transport and selects again; the pass-through layer's
// drive table is rebuilt.  Always true.
bool _ReInitializeASPI();
// Unloads a loaded library (the pass-through layer is left alone).
bool _DeInitializeASPI();

// A transport is selected and usable.
bool ASPIDLLLoaded();
// kLibraryLayerName, kPassThroughLayerName, the name given to UseTransport,
// or empty before a selection.
const std::string &ASPILayerName();
// The selected transport, or null.
IScsiTransport *CurrentTransport();
// Why the last _InitializeASPI selected nothing (empty after a selection).
const std::string &InitializeError();

// Installs a transport directly (tests, an in-process recorder); null
// returns to the state without a transport.
void UseTransport(std::shared_ptr<IScsiTransport> Transport, const std::string &LayerName);

} // namespace qb
