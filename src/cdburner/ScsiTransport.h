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
#include <memory>
#include <string>

namespace qb {

class IScsiTransport {
public:
    virtual ~IScsiTransport() = default;
    // Carries one request record (any SC_* kind); returns its status.
    virtual uint32_t SendASPI32Command(void *Srb) = 0;
    // Adapter count in the low byte, status (SS_COMP or SS_NO_ADAPTERS) above.
    virtual uint32_t GetASPI32SupportInfo() = 0;
    // Why the last request did not reach the drive (device could not be
    // opened, the system call failed); empty when it did reach it.
    virtual std::string TransportError() const { return {}; }
};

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
