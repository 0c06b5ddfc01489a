// A release's manifest, release.json: which images make the release, each with its size and
// SHA-256. Its shape is exact; fields it does not know are passed over, so that a later schema
// can add them.
//
//   {"schema": 1, "product": "halvex", "version": "2.4.1",
//    "images": {"main": {"file": "main.bin", "bytes": 61050, "sha256": "5a3c..."}}}
#pragma once

#include "cli/release/release_problem.h"

#include "engine/run_events.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_VERSION_LENGTH = 64;
// Objects and arrays nest at most this deep: the manifest, its images, an image.
inline constexpr int MAX_MANIFEST_DEPTH = 3;

struct ManifestImage {
    std::string file;  // a plain name in the manifest's folder
    std::uint64_t bytes = 0;
    std::string sha256;  // 64 lowercase hex digits (the manifest may write them in either case)
};

struct Manifest {
    std::string version;
    std::array<std::optional<ManifestImage>, ROW_COUNT> images;  // by row: main, ui, voice
};

// Reads the manifest's text into `manifest`: none, or the first problem with what the refusal
// names (its `file` is left to the caller).
ReleaseProblem read_manifest(std::string_view text, Manifest& manifest, ReleaseRefusal& refusal);

// Whether `name` is a plain file name in the manifest's folder, the same file on Linux and on
// Windows: not empty, not "." or "..", no '/', '\\', ':', NUL, control character or other
// character Windows refuses in a name (< > " | ? *), no trailing dot or space (Windows drops them),
// and no Windows device name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9, and COM and
// LPT with a superscript 1 to 3), with or without an extension, in any case.
bool plain_file_name(std::string_view name);

// Whether `version` is 1 to MAX_VERSION_LENGTH ASCII letters, digits and . + - _ ~.
bool valid_version(std::string_view version);
