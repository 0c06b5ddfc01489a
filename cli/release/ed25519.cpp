// Checking a minisign signature with libgcrypt: Ed25519, and BLAKE2b-512 for the prehashed form.
#include "cli/release/minisign.h"

#include <gcrypt.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

void start_library()
{
    // The library must be told once that its caller has started it (as the images' SHA-256 does);
    // nothing of it is configured.
    static std::once_flag started;
    std::call_once(started, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

struct SexpReleaser {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpReleaser>;

Sexp build(const char* format, auto... arguments)
{
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, arguments...) != 0) return nullptr;
    return Sexp(sexp);
}

bool ed25519_verifies(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                      std::span<const std::uint8_t> message)
{
    if (message.size() > INT_MAX) return false;  // more than the library takes at once; a manifest is far smaller
    start_library();
    const Sexp key = build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))", 32, public_key.data());
    const Sexp data =
        build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(message.size()), message.data());
    const Sexp value = build("(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32, signature.data() + 32);
    return key && data && value && gcry_pk_verify(value.get(), data.get(), key.get()) == 0;
}

}  // namespace

bool minisign_verifies(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message)
{
    if (signature.key_id != key.id) return false;
    std::array<std::uint8_t, 64> digest{};
    if (signature.prehashed) {
        start_library();
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), message.data(), message.size());
        message = digest;
    }
    if (!ed25519_verifies(key.public_key, signature.signature, message)) return false;
    std::vector<std::uint8_t> commented(signature.signature.begin(), signature.signature.end());
    commented.insert(commented.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return ed25519_verifies(key.public_key, signature.comment_signature, commented);
}
