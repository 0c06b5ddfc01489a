// What keeps a release from being flashed: one kind a refusal, each with its word (for the JSON
// events and the records) and its text in halvex-flash's catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

enum class ReleaseProblem : std::uint8_t {
    none,
    // The trusted keys.
    key_unreadable,  // a trusted key's file cannot be read
    key_malformed,   // it is not a minisign public key file
    key_id_twice,    // two trusted keys have one id
    // The manifest's file.
    manifest_missing,
    manifest_unreadable,
    manifest_too_large,  // over MAX_MANIFEST_BYTES
    // Its signature.
    no_signature,  // no release.json.minisig beside the manifest
    signature_unreadable,
    signature_malformed,  // not a minisign signature file
    key_not_trusted,      // signed with a key that no trusted key file holds
    bad_signature,        // the signature or the trusted comment's does not verify: edited after signing
    // What the manifest says.
    manifest_not_utf8,
    manifest_not_json,
    manifest_key_twice,  // a key given twice in one object
    manifest_too_deep,   // nested deeper than the manifest's shape
    manifest_not_object,
    manifest_bad_schema,   // "schema" is not 1
    manifest_bad_product,  // "product" is not "halvex"
    manifest_bad_version,
    manifest_no_images,      // "images" is not an object holding at least one image
    manifest_unknown_image,  // an image other than main, ui and voice
    manifest_bad_image,      // an image that is not an object with file, bytes and sha256
    manifest_bad_file_name,
    manifest_bad_bytes,
    manifest_bad_sha256,
    // The images the manifest names.
    image_missing,
    image_not_regular,
    image_unreadable,
    image_wrong_size,
    image_wrong_sha256,
};
inline constexpr std::size_t RELEASE_PROBLEM_COUNT = static_cast<std::size_t>(ReleaseProblem::image_wrong_sha256) + 1;

struct ReleaseProblemInfo {
    ReleaseProblem problem;
    std::string_view word;     // "bad_signature", "image_wrong_size", ...
    std::string_view cli_key;  // its text in halvex-flash's catalogue
};
const ReleaseProblemInfo& release_problem_info(ReleaseProblem problem);

// A refusal and what its words name; each problem fills the fields its text uses.
struct ReleaseRefusal {
    ReleaseProblem problem = ReleaseProblem::none;
    std::string file;                 // what it is about: a trusted key, the manifest, its signature or an image
    std::string other_file;           // key_id_twice: the other key file with that id
    std::string key;                  // bad_signature: the key's name
    std::string key_id;               // key_id_twice, key_not_trusted, bad_signature: 16 hex digits
    std::string image;                // the manifest's image it is about: "main", "ui" or "voice"
    std::string name;                 // what the manifest says that is refused: a key, an image, a file name
    std::size_t line = 0;             // where in the file, from 1: malformed key and signature files, the manifest
    std::size_t column = 0;           // manifest_not_json, manifest_not_utf8: the byte in its line, from 1
    std::uint64_t size = 0;           // image_wrong_size: the file's size
    std::uint64_t expected_size = 0;  // image_wrong_size: the manifest's
    std::string sha256;               // image_wrong_sha256: the file's
    std::string expected_sha256;      // image_wrong_sha256: the manifest's
    std::error_code error;            // the unreadable ones: why
};

// The refusal in the run's language.
std::string refusal_text(const ReleaseRefusal& refusal);
