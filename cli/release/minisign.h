// minisign's files, read in-process: a public key file and a signature file as `minisign -G` and
// `minisign -S` write them, and the check of a signature against a key (Ed25519, over the message
// itself in the legacy form or over its BLAKE2b-512 in the prehashed one, and over the trusted
// comment). No program is run.
//
// Both files are read strictly: every line ends in a line feed, nothing follows the last line,
// and base64 is written as minisign writes it (padded, and canonical). A carriage return before a
// line feed is taken as part of the line end, as a file saved on Windows has it: minisign signs
// the trusted comment without its line end, so the bytes checked are the same either way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using MinisignKeyId = std::array<std::uint8_t, 8>;  // as the files hold it

// Larger files are not minisign's: its comments are short lines.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = 4096;
inline constexpr std::size_t MAX_SIGNATURE_FILE_BYTES = 16384;

struct MinisignKey {
    MinisignKeyId id{};
    std::array<std::uint8_t, 32> public_key{};
    std::string comment;  // the text after "untrusted comment: ": UTF-8, no control characters
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the message's BLAKE2b-512 is signed; "Ed" (legacy): the message
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: ", as signed: any bytes but a line end
    std::array<std::uint8_t, 64> comment_signature{};  // over `signature` followed by the trusted comment
};

// 0 when `text` is a public key file, with `key` read from it; else the line, from 1, where it
// stops being one: a line that is not as it should be, is cut short or is missing, or the line
// past the last when something follows it.
std::size_t read_minisign_key(std::string_view text, MinisignKey& key);
std::size_t read_minisign_signature(std::string_view text, MinisignSignature& signature);

// The key id as minisign prints it: 16 uppercase hex digits, of the id read as a little-endian number.
std::string key_id_text(const MinisignKeyId& id);

// Whether `signature` is `key`'s over `message`, and its trusted comment's signature is too.
bool minisign_verifies(const MinisignKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> message);
