/*
 * Turns the path named for each row into loaded bytes and their facts, in row order, and stops at
 * the first image that fails. A file goes through a steady read, an emptiness check, a SHA-256
 * and, where its row has a pin, a comparison. Size, hash and stored bytes all come from one
 * buffer, and a refusal replaces the whole result, so the caller never gets a partial set.
 */
#include "cli/images.h"

#include "engine/image_file.h"
#include "engine/sha256.h"
#include "engine/trace.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <memory>

std::variant<Images, ImageRefusal> read_images(const FileList& files,
                                               const std::array<std::string, ROW_COUNT>& pinned_sha256)
{
    Images images;
    for (int row = 0; row < ROW_COUNT; ++row) {
        const std::string& path = files[row];
        if (path.empty()) continue;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        std::error_code error;
        ImageProblem problem = read_image_file_steady(path, *bytes, error);
        if (problem == ImageProblem::none && bytes->empty()) problem = ImageProblem::empty;
        std::string sha256;
        if (problem == ImageProblem::none) {
            sha256 = sha256_hex(*bytes);
            // An empty pin leaves the row unpinned. The match is exact text, so a pin must be
            // spelled as sha256_hex writes it.
            if (!pinned_sha256[row].empty() && sha256 != pinned_sha256[row]) problem = ImageProblem::not_pinned;
        }
        if (problem != ImageProblem::none) {
            const ImageProblemInfo& refusal = image_problem_info(problem);
            debug_print("Image refused before any device was touched:", path + ":", refusal.word);
            // One argument set serves every problem's text: the hash is still empty unless the pin
            // failed, and the shift turns bytes into whole MiB.
            return ImageRefusal{std::string(refusal.word), cli_t(refusal.cli_key, {{"file", path},
                                                                                   {"error", error.message()},
                                                                                   {"limit", MAX_IMAGE_BYTES >> 20},
                                                                                   {"sha256", sha256},
                                                                                   {"pinned", pinned_sha256[row]}})};
        }
        // The size is read before the next line's move leaves `bytes` null.
        images.facts.push_back({row, path, bytes->size(), sha256});
        images.bytes[row] = std::move(bytes);
    }
    return images;
}
