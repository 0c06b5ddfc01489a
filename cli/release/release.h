// A release: a folder holding release.json (the manifest), release.json.minisig (its signature,
// by minisign) and the images the manifest names, each with its size and SHA-256. It is checked
// whole before any device is touched: the signature against the trusted keys, then every image,
// read once; the bytes checked are the bytes flashed.
#pragma once

#include "cli/release/release_problem.h"

#include "engine/hid_iap.h"
#include "engine/run_events.h"
#include "engine/update_run.h"

#include <array>
#include <string>
#include <vector>

inline constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";

struct Release {
    std::string manifest;  // its path, as given
    std::string version;
    std::string manifest_sha256;  // of the manifest's bytes, 64 lowercase hex digits
    std::string key;              // the name of the key that signed it
    std::string key_id;           // its id, 16 hex digits as minisign prints them
    std::string trusted_comment;  // as signed: any bytes but a line end, to be escaped when shown
    // By row: the image's path (beside the manifest), its bytes, read and checked; empty and null
    // where the release has no image. Ready for the run's request.
    FileList files;
    std::array<SharedImage, ROW_COUNT> images;
    std::vector<ImageFacts> facts;  // in row order
};

// What each unit's record names of the release it was flashed from.
inline ReleaseFacts release_facts(const Release& release)
{
    return {release.version, release.manifest_sha256, release.key, release.key_id};
}

struct ReleaseCheck {
    Release release;         // when `refusal` is none
    ReleaseRefusal refusal;  // why the release is refused; problem none: it is good
};

// Checks the release whose manifest is at `manifest` (UTF-8), signed with one of the minisign
// public keys in the files `trusted_keys`. Reads the keys, the manifest, its signature beside it
// and every image it names; touches nothing else.
ReleaseCheck check_release(const std::string& manifest, const std::vector<std::string>& trusted_keys);

// A key's name: the comment its file's user wrote; where the comment is minisign's own ("minisign
// public key" and its id) or empty, the file's name without ".pub".
std::string trusted_key_name(const std::string& key_file, std::string_view comment);

// What --check-release prints of a checked release, a line each, in the run's language: its
// version and key, the manifest, each image with its file, size and SHA-256, the trusted comment.
std::vector<std::string> describe_release(const Release& release);
