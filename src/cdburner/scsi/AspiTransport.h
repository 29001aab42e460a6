// An ASPI-style library (libwnaspi32.so) as transport.
#pragma once

#include "ScsiTransport.h"

#include <memory>
#include <string>

namespace qb {

class TAspiLibraryTransport : public IScsiTransport {
public:
    ~TAspiLibraryTransport() override;
    TAspiLibraryTransport(const TAspiLibraryTransport &) = delete;
    TAspiLibraryTransport &operator=(const TAspiLibraryTransport &) = delete;

    // Loads ./libwnaspi32.so, then the library at $QUARNELBURN_ASPI (a path),
    // then libwnaspi32.so through the loader's search path, and binds both
    // entry points.  Null when none of them loads with both entry points;
    // Error then says why.
    static std::unique_ptr<TAspiLibraryTransport> Load(std::string &Error);
    // Loads the library at Path only (a path with a slash, or a bare name).
    static std::unique_ptr<TAspiLibraryTransport> LoadFrom(const std::string &Path,
                                                           std::string &Error);

    uint32_t SendASPI32Command(void *Srb) override;
    uint32_t GetASPI32SupportInfo() override;
    // Through the library's HoldASPI32Drive / ReleaseASPI32Drive when it
    // exports them (the virtual recorder's does: its drives are shared by
    // every process using the same store); else within this process only.
    std::unique_ptr<TDriveHold> HoldDrive(uint8_t HaId, uint8_t Target, uint8_t Lun,
                                          std::string &Why) override;

    const std::string &Path() const { return path_; }

private:
    TAspiLibraryTransport() = default;

    void *handle_ = nullptr;
    SendASPI32CommandFn send_ = nullptr;
    GetASPI32SupportInfoFn support_ = nullptr;
    HoldASPI32DriveFn hold_ = nullptr;
    ReleaseASPI32DriveFn release_ = nullptr;
    std::string path_;
};

} // namespace qb
