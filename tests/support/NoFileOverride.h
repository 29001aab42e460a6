// Root reads every file whatever its mode.  While a TNoFileOverride lives,
// the thread that made it (and the threads it starts) does without that
// override, so that a file or folder of mode 000 is as unreadable to the
// code under test as to any other user.  For other users it does nothing:
// the modes hold for them already.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace qbtest {

class TNoFileOverride {
public:
    TNoFileOverride() {
        if (::geteuid() != 0) return;
        Header_.version = _LINUX_CAPABILITY_VERSION_3;
        Header_.pid = 0;
        if (::syscall(SYS_capget, &Header_, Saved_) != 0) return;
        __user_cap_data_struct Without[2];
        std::memcpy(Without, Saved_, sizeof Without);
        Without[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        Active_ = ::syscall(SYS_capset, &Header_, Without) == 0;
    }
    ~TNoFileOverride() {
        if (Active_) ::syscall(SYS_capset, &Header_, Saved_);
    }
    TNoFileOverride(const TNoFileOverride &) = delete;
    TNoFileOverride &operator=(const TNoFileOverride &) = delete;

    // Whether files of mode 000 are now unreadable to this thread.
    bool Holds() const { return Active_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct Header_{};
    __user_cap_data_struct Saved_[2]{};
    bool Active_ = false;
};

} // namespace qbtest
