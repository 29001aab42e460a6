// SHA-256 of a stream of buffers, on libcrypto's EVP interface (which uses
// the processor's SHA instructions where it has them).  Cheap to feed with
// whatever buffers the caller already holds; never copies them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace qb {

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
public:
    TSha256();
    ~TSha256();
    TSha256(TSha256 &&Other) noexcept;
    TSha256 &operator=(TSha256 &&Other) noexcept;
    TSha256(const TSha256 &) = delete;
    TSha256 &operator=(const TSha256 &) = delete;

    void Update(const void *Data, size_t Length);
    // The digest of everything fed since construction or the last Reset.
    // The accumulator is ready for a new stream afterwards.
    TSha256Digest Final();
    void Reset();

private:
    EVP_MD_CTX *Ctx = nullptr;
};

// The digest of one buffer.
TSha256Digest Sha256Of(const void *Data, size_t Length);

// 64 lower-case hexadecimal digits, as sha256sum prints them.
std::string Sha256Hex(const TSha256Digest &Digest);
// The same digits appended to Text.
void AppendSha256Hex(std::string &Text, const TSha256Digest &Digest);

// The digest from 64 hexadecimal digits (either case); nothing for any
// other text.
std::optional<TSha256Digest> Sha256FromHex(std::string_view Hex);

} // namespace qb
