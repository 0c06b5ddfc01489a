/*
 * Settles what a run flashes, or why it flashes nothing. A named release takes precedence: the
 * files and hashes given one by one are then not looked at. Either path ends in a ToFlash holding
 * its images, or in a FlashRefusal carrying an outcome, a word and a message.
 */
#include "cli/to_flash.h"

#include "cli/release/release.h"

#include "engine/trace.h"
#include "engine/utf8_text.h"

std::variant<ToFlash, FlashRefusal> what_to_flash(const FlashOptions& options, Output& output)
{
    if (options.release.empty()) {
        auto read = read_images(options.files, options.pinned_sha256);
        if (const auto* refused = std::get_if<ImageRefusal>(&read))
            return FlashRefusal{Outcome::bad_image, refused->word, refused->message};
        return ToFlash{options.files, std::get<Images>(std::move(read)), std::nullopt};
    }
    ReleaseCheck checked = check_release(options.release, options.trusted_keys);
    // Has to precede any use of checked.release, so that output is told only of a release that
    // passed.
    if (checked.refusal.problem != ReleaseProblem::none) {
        const std::string_view word = release_problem_info(checked.refusal.problem).word;
        debug_print("Release refused before any device was touched:", options.release + ":", word);
        return FlashRefusal{Outcome::bad_release, std::string(word), refusal_text(checked.refusal)};
    }
    const Release& release = checked.release;
    debug_print("Release", release.version, "signed with the key", printable_text(release.key),
                "(" + release.key_id + ")");
    output.release(release);
    return ToFlash{release.files, {release.images, release.facts}, release_facts(release)};
}
