// A copy of a virtual disc in the drive in its place, while the disc itself
// waits on a shelf: a test burns the copy first to learn where the same burn
// of the disc itself will put each file (to damage those sectors before it).
#pragma once

#include "VirtualRecorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qbtest {

class DiscCopy {
public:
    DiscCopy(qb::vrec::VirtualRecorder &Rec, std::string Drive, const std::filesystem::path &Folder)
        : rec_(Rec), drive_(std::move(Drive)), real_(Folder / "disc"), copy_(Folder / "copy") {}

    // Shelves the disc and puts a copy of it in the drive.
    void PutCopyIn() {
        std::filesystem::remove_all(real_);
        std::filesystem::remove_all(copy_);
        rec_.shelveDisc(drive_, real_);
        // The disc's data file is sparse: so is its copy.
        const std::string Cp =
            "cp -r --sparse=always '" + real_.string() + "' '" + copy_.string() + "'";
        EXPECT_EQ(std::system(Cp.c_str()), 0) << Cp;
        rec_.unshelveDisc(drive_, copy_);
    }
    // Takes the copy out and puts the disc itself back.
    void PutBack() {
        rec_.load(drive_);
        rec_.shelveDisc(drive_, copy_);
        rec_.unshelveDisc(drive_, real_);
    }

private:
    qb::vrec::VirtualRecorder &rec_;
    std::string drive_;
    std::filesystem::path real_, copy_;
};

} // namespace qbtest
