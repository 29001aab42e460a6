/*
 * Sends each diagnostic line to the log window, then to the OnDebugMessage handler, skipping
 * whichever is unset.
 */
#include "ScsiDevice.h"

namespace qb {

TSCSIDevice::TSCSIDevice() = default;
TSCSIDevice::~TSCSIDevice() = default;

void TSCSIDevice::DebugMsg(const std::string &Message, int mType) {
    if (DebugWindow) DebugWindow->AppendLine(Message);
    if (OnDebugMessage) OnDebugMessage(this, Message, mType);
}

} // namespace qb
