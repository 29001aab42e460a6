#include "Sha256.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>
#include <utility>

namespace qb {

namespace {

// EVP only fails on allocation or a broken library; both are beyond recovery
// for a hash that must be right, so they surface as exceptions rather than a
// digest that silently is not one.
void Check(int Result, const char *What) {
    if (Result != 1) throw std::runtime_error(std::string("SHA-256: ") + What + " failed");
}

// The digest fetched once: given EVP_sha256(), OpenSSL 3 looks the
// algorithm up again at every init, which costs more than hashing a small
// file.  Kept for the life of the process.
const EVP_MD *Sha256Md() {
    static EVP_MD *const Md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return Md ? Md : EVP_sha256();
}

} // namespace

TSha256::TSha256() : Ctx(EVP_MD_CTX_new()) {
    if (!Ctx) throw std::bad_alloc();
    Reset();
}

TSha256::~TSha256() {
    EVP_MD_CTX_free(Ctx);
}

TSha256::TSha256(TSha256 &&Other) noexcept : Ctx(std::exchange(Other.Ctx, nullptr)) {}

TSha256 &TSha256::operator=(TSha256 &&Other) noexcept {
    if (this != &Other) {
        EVP_MD_CTX_free(Ctx);
        Ctx = std::exchange(Other.Ctx, nullptr);
    }
    return *this;
}

void TSha256::Reset() {
    Check(EVP_DigestInit_ex(Ctx, Sha256Md(), nullptr), "init");
}

void TSha256::Update(const void *Data, size_t Length) {
    if (Length > 0) Check(EVP_DigestUpdate(Ctx, Data, Length), "update");
}

TSha256Digest TSha256::Final() {
    TSha256Digest Digest{};
    unsigned int Length = 0;
    Check(EVP_DigestFinal_ex(Ctx, Digest.data(), &Length), "final");
    if (Length != Digest.size()) throw std::runtime_error("SHA-256: unexpected digest length");
    Reset();
    return Digest;
}

TSha256Digest Sha256Of(const void *Data, size_t Length) {
    TSha256 Hash;
    Hash.Update(Data, Length);
    return Hash.Final();
}

void AppendSha256Hex(std::string &Text, const TSha256Digest &Digest) {
    static const char Digits[] = "0123456789abcdef";
    const size_t At = Text.size();
    Text.resize(At + 2 * Digest.size());
    char *Out = Text.data() + At;
    for (const uint8_t Byte : Digest) {
        *Out++ = Digits[Byte >> 4];
        *Out++ = Digits[Byte & 15];
    }
}

std::string Sha256Hex(const TSha256Digest &Digest) {
    std::string Text;
    AppendSha256Hex(Text, Digest);
    return Text;
}

std::optional<TSha256Digest> Sha256FromHex(std::string_view Hex) {
    if (Hex.size() != 64) return std::nullopt;
    auto Nibble = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    TSha256Digest Digest{};
    for (size_t I = 0; I < Digest.size(); ++I) {
        int High = Nibble(Hex[2 * I]), Low = Nibble(Hex[2 * I + 1]);
        if (High < 0 || Low < 0) return std::nullopt;
        Digest[I] = uint8_t(High << 4 | Low);
    }
    return Digest;
}

} // namespace qb
