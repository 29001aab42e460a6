// A burner on an in-process virtual recorder, with a shelf of discs: a disc
// taken out of the drive keeps its sessions and can be put back later, as a
// user swaps backup discs.
#pragma once

#include "NCDBurner.h"
#include "VirtualRecorder.h"

#include <QString>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qbtest {

class TDiscDrive {
public:
    explicit TDiscDrive(const QString &Folder);
    ~TDiscDrive();

    // A new blank CD-R in the drive.
    void InsertBlank();
    // Takes the disc out of the drive onto the shelf under Name.
    void Shelve(const QString &Name);
    // Puts the shelved disc Name back into the drive (the disc in the drive,
    // if any, is shelved as Current first).
    void Insert(const QString &Name, const QString &Current = {});
    // Prepares the image tree the caller built and burns it; the error text.
    std::string Burn();

    qb::TNCDBurner B;
    std::shared_ptr<qb::vrec::VirtualRecorder> Rec;
    std::string Drive = "0";

private:
    std::filesystem::path Shelf_;
    std::mutex Lock_;
    std::condition_variable Cv_;
    bool Done_ = false;
    std::string Error_;
};

} // namespace qbtest
