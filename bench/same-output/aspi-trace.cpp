// An ASPI-style library that passes every request on to another one and
// writes each SCSI command block it carries to a file, one line each: the
// command sequence a program sends, to compare between two builds.
//
//   QB_TRACE_REAL=/path/to/libwnaspi32.so QB_TRACE_OUT=trace.txt
//   QUARNELBURN_ASPI=/path/to/libaspi-trace.so quarnel-drive burn ...
//
// Data sent with a command is summarised by its length and a checksum,
// except the data of WRITE (10), which is the image (compared on its own),
// and the time stamp SEND DVD STRUCTURE hands a DVD-R (the clock's).
#include "ScsiRequest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

using SendFn = uint32_t (*)(void *);
using SupportFn = uint32_t (*)();
using HoldFn = int32_t (*)(uint8_t, uint8_t, uint8_t);
using ReleaseFn = void (*)(int32_t);

struct Real {
    SendFn send = nullptr;
    SupportFn support = nullptr;
    HoldFn hold = nullptr;
    ReleaseFn release = nullptr;
    FILE *out = nullptr;
    std::mutex lock;
    Real() {
        const char *path = std::getenv("QB_TRACE_REAL");
        void *h = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!h) {
            std::fprintf(stderr, "aspi-trace: cannot load QB_TRACE_REAL\n");
            std::abort();
        }
        send = reinterpret_cast<SendFn>(dlsym(h, "SendASPI32Command"));
        support = reinterpret_cast<SupportFn>(dlsym(h, "GetASPI32SupportInfo"));
        hold = reinterpret_cast<HoldFn>(dlsym(h, "HoldASPI32Drive"));
        release = reinterpret_cast<ReleaseFn>(dlsym(h, "ReleaseASPI32Drive"));
        const char *o = std::getenv("QB_TRACE_OUT");
        out = std::fopen(o ? o : "/dev/null", "a");
    }
};

Real &R() {
    static Real r;
    return r;
}

uint32_t Sum(const uint8_t *p, uint32_t n) {
    uint32_t h = 2166136261u; // FNV-1a
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

} // namespace

extern "C" {

uint32_t GetASPI32SupportInfo() {
    return R().support();
}

uint32_t SendASPI32Command(void *Srb) {
    Real &r = R();
    auto *e = static_cast<qb::TSRB_ExecSCSICmd *>(Srb);
    if (e->SRB_Cmd == qb::SC_EXEC_SCSI_CMD && r.out) {
        std::lock_guard<std::mutex> g(r.lock);
        std::fprintf(r.out, "%u:%u:%u", e->SRB_HaId, e->SRB_Target, e->SRB_Lun);
        for (int i = 0; i < e->SRB_CDBLen && i < 16; ++i)
            std::fprintf(r.out, " %02x", e->CDBByte[i]);
        std::fprintf(r.out, " len=%u", e->SRB_BufLen);
        const bool timeStamp = e->CDBByte[0] == 0xbf && e->CDBByte[7] == 0x0f;
        if (timeStamp)
            std::fprintf(r.out, " out=(the time now)");
        else if ((e->SRB_Flags & qb::SRB_DIR_OUT) && e->CDBByte[0] != 0x2a && e->SRB_BufPointer)
            std::fprintf(r.out, " out=%08x", Sum(e->SRB_BufPointer, e->SRB_BufLen));
        std::fputc('\n', r.out);
        std::fflush(r.out);
    }
    return r.send(Srb);
}

int32_t HoldASPI32Drive(uint8_t HaId, uint8_t Target, uint8_t Lun) {
    return R().hold ? R().hold(HaId, Target, Lun) : 1;
}

void ReleaseASPI32Drive(int32_t Handle) {
    if (R().release) R().release(Handle);
}
}
