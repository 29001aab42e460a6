// Transport selection.
#include "ScsiTransport.h"

#include "AspiTransport.h"
#include "SgioTransport.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace qb {

namespace {

// Process-wide record of the selected transport, its layer name, the reason the last
// initialisation found none, and whether it came from the library (only a library is dropped by
// _DeInitializeASPI).
struct TLayerState {
    std::shared_ptr<IScsiTransport> transport;
    std::string name;
    std::string initError;
    bool library = false;
};

// A function-local static is built on first use, so callers from other files' static initialisers
// see a constructed state.
TLayerState &State() {
    static TLayerState s;
    return s;
}

// The pass-through layer keeps its drive table for the life of the process
// (it is rebuilt only through _ReInitializeASPI).
std::shared_ptr<TSgioTransport> &PassThrough() {
    // One pass-through layer for the whole process; _InitializeASPI and _ReInitializeASPI both
    // work on this instance.
    static std::shared_ptr<TSgioTransport> p = std::make_shared<TSgioTransport>();
    return p;
}

std::mutex &HeldLock() {
    static std::mutex m;
    return m;
}

// Keys of the drives held in this process, guarded by HeldLock; a key leaves the set when its hold
// object is destroyed.
std::set<std::string> &Held() {
    static std::set<std::string> held;
    return held;
}

class TInProcessHold : public TDriveHold {
public:
    explicit TInProcessHold(std::string Key) : key_(std::move(Key)) {}
    ~TInProcessHold() override {
        std::lock_guard<std::mutex> g(HeldLock());
        Held().erase(key_);
    }

private:
    std::string key_;
};

} // namespace

// insert fails on a key already present, so a second hold on the same key returns null with Why
// set until the first hold's destructor erases it.
std::unique_ptr<TDriveHold> HoldInProcess(const std::string &Key, std::string &Why) {
    std::lock_guard<std::mutex> g(HeldLock());
    if (!Held().insert(Key).second) {
        Why = "the drive is in use by another burn";
        return nullptr;
    }
    return std::make_unique<TInProcessHold>(Key);
}

std::unique_ptr<TDriveHold> IScsiTransport::HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                                      std::string &Why) {
    char key[64];
    // The key includes the transport object's address, so one drive address reached through two
    // transport objects gives two distinct keys.
    std::snprintf(key, sizeof key, "%p %u:%u:%u", static_cast<void *>(this), HaId, Target, Lun);
    return HoldInProcess(key, Why);
}

bool ASPIDLLLoaded() {
    return State().transport != nullptr;
}

const std::string &ASPILayerName() {
    return State().name;
}

IScsiTransport *CurrentTransport() {
    return State().transport.get();
}

const std::string &InitializeError() {
    return State().initError;
}

// Passing null clears the layer name too; initError is cleared either way.
void UseTransport(std::shared_ptr<IScsiTransport> Transport, const std::string &LayerName) {
    TLayerState &s = State();
    s.transport = std::move(Transport);
    s.name = s.transport ? LayerName : std::string();
    s.library = false;
    s.initError.clear();
}

bool _InitializeASPI() {
    TLayerState &s = State();
    std::string error;
    // The library comes first; the pass-through layer is tried only when it fails to load, and its
    // failure text is appended to the library's error.
    std::shared_ptr<IScsiTransport> library = TAspiLibraryTransport::Load(error);
    if (library) {
        s.transport = std::move(library);
        s.name = kLibraryLayerName;
        s.library = true;
    } else {
        auto &pt = PassThrough();
        if (pt->SPTIInit() > 0) {
            s.transport = pt;
            s.name = kPassThroughLayerName;
            s.library = false;
        } else if (!pt->SPTIAvailable() || pt->GetASPI32SupportInfo() >> 8 != SS_COMP) {
            error += "; no CD/DVD device answered through SG_IO";
        } else {
            error += "; the pass-through drive table was already built";
        }
    }
    if (s.transport) {
        s.initError.clear();
        (void)s.transport->GetASPI32SupportInfo();
        return true;
    }
    s.initError = error;
    return false;
}

bool _DeInitializeASPI() {
    TLayerState &s = State();
    if (s.library) {
        s.transport.reset(); // unloads the library
        s.library = false;
        s.name.clear();
    }
    return true;
}

bool _ReInitializeASPI() {
    TLayerState &s = State();
    // The pass-through layer is torn down in place so the following _InitializeASPI rebuilds its
    // drive table; any other layer goes through _DeInitializeASPI, which only drops a library.
    if (s.name == kPassThroughLayerName) {
        s.transport.reset();
        PassThrough()->SPTIDeInit();
    } else {
        _DeInitializeASPI();
    }
    _InitializeASPI();
    return true;
}

} // namespace qb
