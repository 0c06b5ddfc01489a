// The images a run flashes, read before any device is touched: each read whole, checked and
// hashed, so that exactly these bytes are flashed.
#pragma once

#include "engine/update_run.h"

#include <array>
#include <string>
#include <variant>
#include <vector>

struct Images {
    std::array<SharedImage, ROW_COUNT> bytes;  // by row; none where no image is named
    std::vector<ImageFacts> facts;             // in row order
};

// Why an image cannot be flashed: its problem's word, and what halvex-flash says of it.
struct ImageRefusal {
    std::string word;
    std::string message;
};

// The images named in `files`, each taken once its file has been left alone and read the same
// twice, and each pinned one with its pin's SHA-256; the first refusal otherwise.
std::variant<Images, ImageRefusal> read_images(const FileList& files,
                                               const std::array<std::string, ROW_COUNT>& pinned_sha256);
