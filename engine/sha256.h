// SHA-256 of a byte string; for naming firmware images by content, and pinning them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// The digest of `bytes` as 64 lowercase hexadecimal digits. Reads the bytes where they lie, so an
// image of any size is hashed without a copy.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
