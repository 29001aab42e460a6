// TSCSIDevice: the drive object the burner component derives from.
//
// For now it carries the diagnostic sink that the image builder reports
// through; the drive operations build on it.
#pragma once

#include <functional>
#include <string>

namespace qb {

class TSCSIDevice;

// Receives every diagnostic line (the log window of the program).
class TDebugWindow {
public:
    virtual ~TDebugWindow() = default;
    virtual void AppendLine(const std::string &Line) = 0;
};

// (Sender, Message, mType): mType 1 information, 0 error; the image builder
// uses 3 and 4 for its refusals.
using TOnDebugMsg = std::function<void(TSCSIDevice *Sender, const std::string &Message, int mType)>;

class TSCSIDevice {
public:
    TSCSIDevice();
    virtual ~TSCSIDevice();
    TSCSIDevice(const TSCSIDevice &) = delete;
    TSCSIDevice &operator=(const TSCSIDevice &) = delete;

    // Appends the line to DebugWindow (when set), then raises OnDebugMessage.
    // Not gated by DoDebug.
    void DebugMsg(const std::string &Message, int mType);

    TDebugWindow *DebugWindow = nullptr;
    // Gates the image builder's own diagnostic lines, not DebugMsg.
    bool DoDebug = true;
    TOnDebugMsg OnDebugMessage;
};

} // namespace qb
