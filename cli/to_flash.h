// What a run of halvex-flash flashes: the images named one by one, or a signed release's, each read
// and checked before any device is touched.
#pragma once

#include "cli/images.h"
#include "cli/options.h"
#include "cli/report.h"

#include <optional>
#include <string>
#include <variant>

struct ToFlash {
    FileList files;  // by row: the images named, or the release's
    Images images;
    std::optional<ReleaseFacts> release;  // the release they come from; none: named one by one
};

// Why nothing is flashed: bad_image or bad_release, the problem's word and what is said of it.
struct FlashRefusal {
    Outcome outcome;
    std::string word;
    std::string message;
};

// The images `options` name, or their release's once it verifies (which `output` is told of first).
std::variant<ToFlash, FlashRefusal> what_to_flash(const FlashOptions& options, Output& output);
