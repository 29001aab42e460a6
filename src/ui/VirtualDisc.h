// A disc on the virtual recorder, written with the burner: the sessions the
// session window shows in the screenshots and in the window tests.
#pragma once

#include "NCDBurner.h"
#include "VirtualRecorder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qb {

class TVirtualDisc {
public:
    // A recorder whose store is the folder Store, reached by this process's
    // burners through the in-process transport until destruction.
    explicit TVirtualDisc(const std::string &Store);
    ~TVirtualDisc();
    TVirtualDisc(const TVirtualDisc &) = delete;
    TVirtualDisc &operator=(const TVirtualDisc &) = delete;

    TNCDBurner &Burner() { return Burner_; }
    vrec::VirtualRecorder &Recorder() { return *Recorder_; }
    // A new blank disc in the drive.
    void Insert(vrec::MediumKind Kind);
    // Writes the folders and files (laid out as quarnel-drive burn lays
    // them out: each folder under its own name at the root) as a new
    // session, continuing the disc when asked.  Patch, when given, may
    // change the prepared leading sectors before they are written.  Returns
    // the burn's error text, empty on success.
    std::string Burn(const std::vector<std::string> &Paths, bool Continue,
                     const std::function<void(TNCDBurner &)> &Patch = {});
    // The recorder's drive the burner has selected.
    const std::string &Drive() const { return Drive_; }

private:
    std::shared_ptr<vrec::VirtualRecorder> Recorder_;
    TNCDBurner Burner_;
    std::string Drive_;
};

} // namespace qb
