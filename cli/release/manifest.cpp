/*
 * Turns the manifest's text into a Manifest, or into a refusal naming the first problem met. The
 * text passes through stages that each rely on the one before: UTF-8, then a streaming pass for
 * repeated keys and depth, then the parsed document, its top-level fields, and last the images,
 * row by row. A stage that fails fills the shared ReleaseRefusal and ends the reading. The rules
 * for file names and versions stand apart at the end, as plain tests on text without any JSON.
 */
#include "cli/release/manifest.h"

#include "cli/rows.h"

#include "engine/image_file.h"
#include "engine/utf8_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <vector>

namespace {

using json = nlohmann::json;

// Line and column, from 1, of the byte at `offset`.
void place_of(std::string_view text, std::size_t offset, ReleaseRefusal& refusal)
{
    // An offset past the end counts as the end, so the column is at most one past the last byte.
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    refusal.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    refusal.column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
}

// What a parser that keeps the last of two equal keys, or the first, would hide: a signer and a
// flasher that took different copies could be made to disagree. So the text is gone through once
// for its keys and its depth before it is taken as a document.
class KeysAndDepth {
public:
    // Stays none while the pass goes well. A callback that sets it also returns false, which makes
    // sax_parse stop and return false.
    ReleaseProblem problem = ReleaseProblem::none;
    std::string twice;         // manifest_key_twice: the key
    std::size_t error_at = 0;  // manifest_not_json: the bytes read when the parser stopped
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool start_object(std::size_t) { return open(); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name)
    {
        if (open_containers.back().insert(name).second) return true;
        problem = ReleaseProblem::manifest_key_twice;
        twice = name;
        return false;
    }
    bool parse_error(std::size_t position, const std::string&, const json::exception&)
    {
        problem = ReleaseProblem::manifest_not_json;
        error_at = position;
        return false;
    }

private:
    bool open()
    {
        // Tested before the push: the manifest, its images and an image bring the size to 3, and a
        // fourth opening is refused, whether object or array.
        if (open_containers.size() == static_cast<std::size_t>(MAX_MANIFEST_DEPTH)) {
            problem = ReleaseProblem::manifest_too_deep;
            return false;
        }
        open_containers.emplace_back();
        return true;
    }
    bool close()
    {
        // The parser reports an end only for a container it has opened, so there is one to pop.
        open_containers.pop_back();
        return true;
    }
    std::vector<std::set<std::string>> open_containers;  // an object's keys so far; none for an array
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What a refusal shows of a value the manifest gives: a string as it is, anything else as JSON.
std::string shown(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Returns the problem so that a caller can refuse in one statement. It overwrites image and name,
// with empty text by default, but leaves line and column, so place_of may run before it.
ReleaseProblem refuse(ReleaseRefusal& refusal, ReleaseProblem problem, std::string_view image = {},
                      std::string name = {})
{
    refusal.problem = problem;
    refusal.image = image;
    refusal.name = std::move(name);
    return problem;
}

// Tests the fields in a fixed order, file, bytes, sha256, and fills `image` only once all three
// have passed. `row` is the image's name, used for the refusal.
ReleaseProblem read_image(const json& entry, std::string_view row, ManifestImage& image, ReleaseRefusal& refusal)
{
    // The lookups below use operator[] on a const object, which must not be given an absent key,
    // so presence is settled here.
    if (!entry.is_object() || !entry.contains("file") || !entry.contains("bytes") || !entry.contains("sha256"))
        return refuse(refusal, ReleaseProblem::manifest_bad_image, row);
    const json& file = entry["file"];
    if (!file.is_string() || !plain_file_name(file.get_ref<const std::string&>()))
        return refuse(refusal, ReleaseProblem::manifest_bad_file_name, row, shown(file));
    const json& bytes = entry["bytes"];
    // The parser stores -5 as a signed integer and 61050.0 as a float, so both fail the type test.
    // Zero is refused too; MAX_IMAGE_BYTES itself is accepted.
    if (!bytes.is_number_unsigned() || bytes.get<std::uint64_t>() == 0 || bytes.get<std::uint64_t>() > MAX_IMAGE_BYTES)
        return refuse(refusal, ReleaseProblem::manifest_bad_bytes, row, shown(bytes));
    const json& sha256 = entry["sha256"];
    // A value that is not a string becomes empty digits, which the length test then refuses.
    const std::string digits = sha256.is_string() ? sha256.get<std::string>() : std::string();
    if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), is_hex))
        return refuse(refusal, ReleaseProblem::manifest_bad_sha256, row, shown(sha256));
    image.file = file.get<std::string>();
    image.bytes = bytes.get<std::uint64_t>();
    image.sha256 = digits;
    // The release check compares digests as strings with a lowercase one, so capitals left here
    // would refuse a good image.
    std::transform(image.sha256.begin(), image.sha256.end(), image.sha256.begin(), ascii_lower);
    return ReleaseProblem::none;
}

}  // namespace

// Use `manifest` only when the result is none: a refusal at a later row leaves the images of
// earlier rows in it, with the version still empty.
ReleaseProblem read_manifest(std::string_view text, Manifest& manifest, ReleaseRefusal& refusal)
{
    manifest = {};
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        if (!c.valid) {
            place_of(text, at, refusal);
            return refuse(refusal, ReleaseProblem::manifest_not_utf8);
        }
        at += c.length;
    }
    KeysAndDepth check;
    // Fails on a callback that returned false, on bad grammar, and on anything but white space
    // after the document.
    if (!json::sax_parse(text, &check)) {
        if (check.problem == ReleaseProblem::none) check.problem = ReleaseProblem::manifest_not_json;
        // The parser has read the byte it stopped at.
        if (check.problem == ReleaseProblem::manifest_not_json)
            place_of(text, check.error_at > 0 ? check.error_at - 1 : 0, refusal);
        // `twice` is empty except for a repeated key, so the other problems carry no name.
        return refuse(refusal, check.problem, {}, check.twice);
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception&) {  // the same grammar as the pass above: not expected
        return refuse(refusal, ReleaseProblem::manifest_not_json);
    }
    if (!document.is_object()) return refuse(refusal, ReleaseProblem::manifest_not_object);

    // Gives a pointer into `document`, good while that lives unchanged, or null for an absent
    // field. A field written as JSON null gives a real pointer, and the type tests below refuse
    // it.
    const auto field = [&](const char* name) -> const json* {
        const auto found = document.find(name);
        return found == document.end() ? nullptr : &*found;
    };
    const json* schema = field("schema");
    // The type comes first, since get would turn 1.0 into 1 and let it pass.
    if (!schema || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != 1)
        return refuse(refusal, ReleaseProblem::manifest_bad_schema);
    const json* product = field("product");
    if (!product || !product->is_string() || product->get_ref<const std::string&>() != "halvex")
        return refuse(refusal, ReleaseProblem::manifest_bad_product);
    const json* version = field("version");
    if (!version || !version->is_string() || !valid_version(version->get_ref<const std::string&>()))
        return refuse(refusal, ReleaseProblem::manifest_bad_version);
    const json* images = field("images");
    if (!images || !images->is_object() || images->empty()) return refuse(refusal, ReleaseProblem::manifest_no_images);
    // All names are checked before any image is read, so an unknown name is reported ahead of a
    // fault inside a known image.
    for (const auto& item : images->items()) {
        const std::string& name = item.key();
        const bool known =
            std::any_of(CLI_ROWS.begin(), CLI_ROWS.end(), [&](const RowNames& row) { return row.json_name == name; });
        if (!known) return refuse(refusal, ReleaseProblem::manifest_unknown_image, {}, name);
    }
    // Goes by row, not by the order in the text, so which image is refused first does not depend
    // on how the manifest is arranged.
    for (int row = 0; row < ROW_COUNT; ++row) {
        const std::string name(row_json_name(row));
        const auto entry = images->find(name);
        if (entry == images->end()) continue;
        ManifestImage image;
        if (const ReleaseProblem problem = read_image(*entry, row_json_name(row), image, refusal);
            problem != ReleaseProblem::none)
            return problem;
        manifest.images[static_cast<std::size_t>(row)] = std::move(image);
    }
    manifest.version = version->get<std::string>();
    // Wipes whatever the caller had left in the refusal, not just the problem.
    refusal = {};
    return ReleaseProblem::none;
}

bool plain_file_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    constexpr std::string_view REFUSED = "/\\:<>\"|?*";
    // The cast matters where char is signed: the bytes of a UTF-8 letter would otherwise be
    // negative and count as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || REFUSED.find(c) != std::string_view::npos) return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    // Windows takes a device name for the device, whatever follows its first dot, and passes over
    // the spaces before that dot.
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    // For "Aux .bin" the stem is "Aux ", then "Aux", and here "aux", which is refused.
    // "auxiliary.bin" passes, because the whole stem has to match.
    std::transform(stem.begin(), stem.end(), stem.begin(), ascii_lower);
    constexpr std::string_view DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    if (std::find(std::begin(DEVICES), std::end(DEVICES), stem) != std::end(DEVICES)) return false;
    if (stem.starts_with("com") || stem.starts_with("lpt")) {
        // "com1.bin" leaves "1" and is refused; "com10.bin" leaves "10" and "com.bin" leaves
        // nothing, and both pass.
        const std::string_view number = std::string_view(stem).substr(3);
        // A digit, or a superscript one, two or three (U+00B9, U+00B2, U+00B3), which Windows takes
        // for digits there.
        if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return false;
        // Each superscript is two bytes in UTF-8, so the one-character test above cannot catch it.
        if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return false;
    }
    return true;
}

bool valid_version(std::string_view version)
{
    if (version.empty() || version.size() > MAX_VERSION_LENGTH) return false;
    // Ranges written out keep the answer independent of the locale, and bytes above ASCII fail.
    return std::all_of(version.begin(), version.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view(".+-_~").find(c) != std::string_view::npos;
    });
}
