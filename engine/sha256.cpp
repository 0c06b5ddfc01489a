// Through libgcrypt's digest, which Debian ships for Linux and for the Windows build alike.
#include "engine/sha256.h"

#include <gcrypt.h>

#include <array>
#include <mutex>

std::string sha256_hex(std::span<const std::uint8_t> bytes)
{
    // The library must be told once that its caller has started it; nothing of it is configured.
    static std::once_flag started;
    std::call_once(started, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
    std::array<unsigned char, 32> digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), bytes.data(), bytes.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const unsigned char b : digest) {
        text += hex[b >> 4];
        text += hex[b & 0x0F];
    }
    return text;
}
