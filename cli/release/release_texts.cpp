// A release's words: each refusal's, and what --check-release says of a good release.
#include "cli/release/manifest.h"
#include "cli/release/release.h"

#include "cli/rows.h"

#include "engine/image_file.h"
#include "engine/utf8_text.h"
#include "texts/texts.h"

#include <array>

namespace {

// One row per ReleaseProblem, in the enum's order.
constexpr std::array<ReleaseProblemInfo, RELEASE_PROBLEM_COUNT> RELEASE_PROBLEMS = {{
    {ReleaseProblem::none, "none", ""},
    {ReleaseProblem::key_unreadable, "key_unreadable", "cli_release_key_unreadable"},
    {ReleaseProblem::key_malformed, "key_malformed", "cli_release_key_malformed"},
    {ReleaseProblem::key_id_twice, "key_id_twice", "cli_release_key_id_twice"},
    {ReleaseProblem::manifest_missing, "manifest_missing", "cli_release_manifest_missing"},
    {ReleaseProblem::manifest_unreadable, "manifest_unreadable", "cli_release_manifest_unreadable"},
    {ReleaseProblem::manifest_too_large, "manifest_too_large", "cli_release_manifest_too_large"},
    {ReleaseProblem::no_signature, "no_signature", "cli_release_no_signature"},
    {ReleaseProblem::signature_unreadable, "signature_unreadable", "cli_release_signature_unreadable"},
    {ReleaseProblem::signature_malformed, "signature_malformed", "cli_release_signature_malformed"},
    {ReleaseProblem::key_not_trusted, "key_not_trusted", "cli_release_key_not_trusted"},
    {ReleaseProblem::bad_signature, "bad_signature", "cli_release_bad_signature"},
    {ReleaseProblem::manifest_not_utf8, "manifest_not_utf8", "cli_release_manifest_not_utf8"},
    {ReleaseProblem::manifest_not_json, "manifest_not_json", "cli_release_manifest_not_json"},
    {ReleaseProblem::manifest_key_twice, "manifest_key_twice", "cli_release_manifest_key_twice"},
    {ReleaseProblem::manifest_too_deep, "manifest_too_deep", "cli_release_manifest_too_deep"},
    {ReleaseProblem::manifest_not_object, "manifest_not_object", "cli_release_manifest_not_object"},
    {ReleaseProblem::manifest_bad_schema, "manifest_bad_schema", "cli_release_manifest_bad_schema"},
    {ReleaseProblem::manifest_bad_product, "manifest_bad_product", "cli_release_manifest_bad_product"},
    {ReleaseProblem::manifest_bad_version, "manifest_bad_version", "cli_release_manifest_bad_version"},
    {ReleaseProblem::manifest_no_images, "manifest_no_images", "cli_release_manifest_no_images"},
    {ReleaseProblem::manifest_unknown_image, "manifest_unknown_image", "cli_release_manifest_unknown_image"},
    {ReleaseProblem::manifest_bad_image, "manifest_bad_image", "cli_release_manifest_bad_image"},
    {ReleaseProblem::manifest_bad_file_name, "manifest_bad_file_name", "cli_release_manifest_bad_file_name"},
    {ReleaseProblem::manifest_bad_bytes, "manifest_bad_bytes", "cli_release_manifest_bad_bytes"},
    {ReleaseProblem::manifest_bad_sha256, "manifest_bad_sha256", "cli_release_manifest_bad_sha256"},
    {ReleaseProblem::image_missing, "image_missing", "cli_release_image_missing"},
    {ReleaseProblem::image_not_regular, "image_not_regular", "cli_release_image_not_regular"},
    {ReleaseProblem::image_unreadable, "image_unreadable", "cli_release_image_unreadable"},
    {ReleaseProblem::image_wrong_size, "image_wrong_size", "cli_release_image_wrong_size"},
    {ReleaseProblem::image_wrong_sha256, "image_wrong_sha256", "cli_release_image_wrong_sha256"},
}};

// Compares each row's position with the value of its enumerator, at compile time. Swapping the
// rows of key_unreadable and key_malformed would put value 2 at index 1 and give false.
constexpr bool in_enum_order()
{
    // The array's length is RELEASE_PROBLEM_COUNT, not the number of rows written. A row left out
    // shifts those after it or leaves a zeroed one at the end, whose problem has the value 0 and
    // not its index, so the check catches that too.
    for (std::size_t i = 0; i < RELEASE_PROBLEMS.size(); ++i)
        if (static_cast<std::size_t>(RELEASE_PROBLEMS[i].problem) != i) return false;
    return true;
}
// Stops the build when the table and the enum disagree. release_problem_info relies on this, since
// it indexes by the enum's value and never compares the `problem` field.
static_assert(in_enum_order());

}  // namespace

// Finds the row by position, without a search. The reference is to a table that lasts as long as
// the program, so callers may keep it and the strings it names.
const ReleaseProblemInfo& release_problem_info(ReleaseProblem problem)
{
    // at() throws std::out_of_range for a value beyond the table, such as an integer cast to the
    // enum, where [] would read past its end.
    return RELEASE_PROBLEMS.at(static_cast<std::size_t>(problem));
}

// Words a refusal in one call for all problems: the table gives the text's key, the refusal gives
// the values. It is meant for a real refusal, as the row of `none` has an empty key.
std::string refusal_text(const ReleaseRefusal& refusal)
{
    // One set of values serves every refusal text, so a new text can use any of these names
    // without a change here. A renamed entry must be renamed in the texts as well. "size" and
    // "sha256" take the refusal's plain fields, "bytes" and "expected" its expected ones.
    const TextValue values[] = {
        {"file", printable_text(refusal.file)},
        {"other", printable_text(refusal.other_file)},
        {"key", printable_text(refusal.key)},
        {"key_id", refusal.key_id},
        {"image", refusal.image},
        {"name", printable_text(refusal.name)},
        {"line", refusal.line},
        {"column", refusal.column},
        {"size", refusal.size},
        {"bytes", refusal.expected_size},
        {"sha256", refusal.sha256},
        {"expected", refusal.expected_sha256},
        {"error", refusal.error.message()},
        {"limit", MAX_MANIFEST_BYTES >> 20},
        {"most", MAX_IMAGE_BYTES},
        {"length", MAX_VERSION_LENGTH},
    };
    return cli_t(release_problem_info(refusal.problem).cli_key, values);
}

// Builds the lines in a fixed order: the release with its key, the manifest, one line per image in
// the order of `facts`, then the trusted comment. A release of two images gives five lines.
std::vector<std::string> describe_release(const Release& release)
{
    std::vector<std::string> lines;
    lines.push_back(
        cli_t("cli_release_described",
              {{"version", release.version}, {"key", printable_text(release.key)}, {"key_id", release.key_id}}));
    lines.push_back(cli_t("cli_release_described_manifest",
                          {{"file", printable_text(release.manifest)}, {"sha256", release.manifest_sha256}}));
    // Here "bytes" is the image's own size, while in refusal_text the same name carries the
    // expected size.
    for (const ImageFacts& image : release.facts)
        lines.push_back(cli_t("cli_release_described_image", {{"image", row_json_name(image.row)},
                                                              {"file", printable_text(image.path)},
                                                              {"bytes", image.size},
                                                              {"sha256", image.sha256}}));
    lines.push_back(cli_t("cli_release_described_comment", {{"comment", printable_text(release.trusted_comment)}}));
    return lines;
}
