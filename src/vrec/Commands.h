// The command handlers, one per MMC/SPC command the recorder serves, grouped
// by area in Cmd*.cpp, and the dispatcher that routes a command block to them.
#pragma once

#include "CommandSupport.h"

namespace qb::vrec {

// Routes one command: lost drive, pending faults, unit attention, busy
// operation, then the handler. Locks are held by the caller.
CommandResult dispatchCommand(Drive &d, const Command &cmd);

namespace cmd {
// SPC basics (CmdSpc.cpp)
CommandResult testUnitReady(Drive &d, const Command &c);
CommandResult rezeroUnit(Drive &d, const Command &c);
CommandResult requestSense(Drive &d, const Command &c);
CommandResult inquiry(Drive &d, const Command &c);
CommandResult startStopUnit(Drive &d, const Command &c);
CommandResult preventAllow(Drive &d, const Command &c);
// Reading and writing blocks (CmdReadWrite.cpp)
CommandResult readCapacity(Drive &d, const Command &c);
CommandResult read10(Drive &d, const Command &c);
CommandResult read12(Drive &d, const Command &c);
CommandResult readCd(Drive &d, const Command &c);
CommandResult write10(Drive &d, const Command &c);
CommandResult readBufferCapacity(Drive &d, const Command &c);
// Ending what was written (CmdWriteControl.cpp)
CommandResult synchronizeCache(Drive &d, const Command &c);
CommandResult closeTrackSession(Drive &d, const Command &c);
CommandResult reserveTrack(Drive &d, const Command &c);
CommandResult sendOpc(Drive &d, const Command &c);
CommandResult sendCueSheet(Drive &d, const Command &c);
// TOC, disc and track information, capacities, DVD structures (CmdDiscInfo.cpp)
CommandResult readToc(Drive &d, const Command &c);
CommandResult readDiscInformation(Drive &d, const Command &c);
CommandResult readTrackInformation(Drive &d, const Command &c);
CommandResult readFormatCapacities(Drive &d, const Command &c);
CommandResult readDvdStructure(Drive &d, const Command &c);
CommandResult sendDvdStructure(Drive &d, const Command &c);
// Features and profiles (CmdConfiguration.cpp)
CommandResult getConfiguration(Drive &d, const Command &c);
// Mode pages 05h/2Ah and speeds (CmdModePages.cpp)
CommandResult modeSense10(Drive &d, const Command &c);
CommandResult modeSelect10(Drive &d, const Command &c);
CommandResult setCdSpeed(Drive &d, const Command &c);
CommandResult setStreaming(Drive &d, const Command &c);
// What the drive tells about itself (CmdStatus.cpp)
CommandResult getEventStatus(Drive &d, const Command &c);
CommandResult getPerformance(Drive &d, const Command &c);
CommandResult mechanismStatus(Drive &d, const Command &c);
// Erasing (CmdBlankFormat.cpp)
CommandResult blank(Drive &d, const Command &c);
CommandResult formatUnit(Drive &d, const Command &c);
} // namespace cmd

} // namespace qb::vrec
