// Loading the ASPI-style library.
#include "AspiTransport.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace qb {

TAspiLibraryTransport::~TAspiLibraryTransport() {
    if (handle_) dlclose(handle_);
}

std::unique_ptr<TAspiLibraryTransport> TAspiLibraryTransport::LoadFrom(const std::string &Path,
                                                                       std::string &Error) {
    void *h = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        Error = e ? e : ("cannot load " + Path);
        return nullptr;
    }
    // dlsym hands out data pointers; the library exports functions.
    auto send = reinterpret_cast<SendASPI32CommandFn>(dlsym(h, "SendASPI32Command"));
    auto support = reinterpret_cast<GetASPI32SupportInfoFn>(dlsym(h, "GetASPI32SupportInfo"));
    if (!send || !support) {
        Error = Path + " lacks " + (!send ? "SendASPI32Command" : "GetASPI32SupportInfo");
        dlclose(h);
        return nullptr;
    }
    std::unique_ptr<TAspiLibraryTransport> t(new TAspiLibraryTransport());
    t->handle_ = h;
    t->send_ = send;
    t->support_ = support;
    t->path_ = Path;
    t->hold_ = reinterpret_cast<HoldASPI32DriveFn>(dlsym(h, "HoldASPI32Drive"));
    t->release_ = reinterpret_cast<ReleaseASPI32DriveFn>(dlsym(h, "ReleaseASPI32Drive"));
    if (!t->hold_ || !t->release_) t->hold_ = nullptr;
    Error.clear();
    return t;
}

std::unique_ptr<TAspiLibraryTransport> TAspiLibraryTransport::Load(std::string &Error) {
    // Why each attempt failed, kept only where it tells the user something:
    // a library that is there but unusable, or one named explicitly.  That
    // the name is not on the loader's path is said only when nothing else is.
    std::vector<std::string> reasons;
    std::string why;
    Error.clear();

    // The working directory first, so that a library shipped beside the
    // program wins over everything else.
    const std::string local = std::string("./") + kLibraryLayerName;
    if (auto t = LoadFrom(local, why)) return t;
    if (::access(local.c_str(), F_OK) == 0) reasons.push_back(why);

    // Then the library named by the environment: how an install reaches its
    // private copy of the virtual recorder, which stays off the loader's
    // path so that real drives get the pass-through layer.  It is a path: a
    // bare name means the file in the working directory, not a loader search.
    if (const char *named = std::getenv("QUARNELBURN_ASPI"); named && *named) {
        std::string path = named;
        if (path.find('/') == std::string::npos) path = "./" + path;
        if (auto t = LoadFrom(path, why)) return t;
        reasons.push_back("QUARNELBURN_ASPI: " + why);
    }

    if (auto t = LoadFrom(kLibraryLayerName, why)) return t;
    if (reasons.empty()) reasons.push_back(why);

    for (const std::string &r : reasons)
        Error += (Error.empty() ? "" : "; ") + r;
    return nullptr;
}

uint32_t TAspiLibraryTransport::SendASPI32Command(void *Srb) {
    return send_(Srb);
}

uint32_t TAspiLibraryTransport::GetASPI32SupportInfo() {
    return support_();
}

namespace {

// Keeps the library loaded while the hold lasts: the transport may be
// dropped and loaded again (a re-initialisation) in the meantime.
class TLibraryHold : public TDriveHold {
public:
    TLibraryHold(const std::string &Path, ReleaseASPI32DriveFn Release, int32_t Handle)
        : handle_(dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL)), release_(Release), id_(Handle) {}
    ~TLibraryHold() override {
        release_(id_);
        if (handle_) dlclose(handle_);
    }

private:
    void *handle_;
    ReleaseASPI32DriveFn release_;
    int32_t id_;
};

} // namespace

std::unique_ptr<TDriveHold> TAspiLibraryTransport::HoldDrive(uint8_t HaId, uint8_t Target,
                                                             uint8_t Lun, std::string &Why) {
    if (!hold_) return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
    const int32_t id = hold_(HaId, Target, Lun);
    if (id > 0) return std::make_unique<TLibraryHold>(path_, release_, id);
    if (id == 0) {
        Why = "the drive is in use by another burn";
        return nullptr;
    }
    return IScsiTransport::HoldDrive(HaId, Target, Lun, Why);
}

} // namespace qb
