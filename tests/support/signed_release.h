// Releases as a release maker makes them, for the tests of what halvex-flash does with one: a
// folder of images, their manifest and its signature, made by Debian's minisign during the test.
#pragma once

#include "tests/support/minisign.h"

#include "engine/run_events.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* RELEASE_COMMENT = "halvex 2.4.1, built by the release job";

struct SignedRelease {
    std::string folder;
    std::string manifest;                                     // folder/release.json
    std::array<std::vector<std::uint8_t>, ROW_COUNT> images;  // by row; empty: not in the release

    std::string signature() const { return manifest + ".minisig"; }
    // main.bin, ui.bin or voice.bin in the folder.
    std::string image_path(int row) const;
    // The manifest of the images, in the shape a release maker writes.
    std::string manifest_text(const std::string& version = "2.4.1") const;
    // Writes `text` as the manifest and signs it with `key`.
    void sign(const std::string& text, const MinisignKeyPair& key, const std::string& comment = RELEASE_COMMENT) const;
};

// A release of `images` (by row, empty: none) of `version` in a folder of its own under the
// test's temporary folder, signed with `key`. Its images were written a minute ago, as a station's
// are: halvex-flash waits for a file written a moment ago to be left alone.
SignedRelease signed_release(const std::array<std::vector<std::uint8_t>, ROW_COUNT>& images, const MinisignKeyPair& key,
                             const std::string& version = "2.4.1");

// A key pair `file_name`.pub and .key in a folder of its own, its name (the public key's comment)
// `name`; empty: minisign's own comment, which names the key by its file.
MinisignKeyPair named_key_pair(const std::string& file_name, const std::string& name);

// Files written as tests alter a release: `text`'s bytes exactly.
void write_file_text(const std::string& path, const std::string& text);
std::string read_file_text(const std::string& path);
