// The release check against releases that Debian's minisign signs during the test, as a release
// maker signs them: a good release comes back byte for byte with the key that signed it; every
// refusal is its own, and comes before any image is handed on.
#include "tests/support/minisign.h"
#include "tests/support/temp_files.h"

#include "cli/release/manifest.h"
#include "cli/release/minisign.h"
#include "cli/release/release.h"
#include "engine/image_file.h"
#include "engine/sha256.h"
#include "os/errors.h"
#include "os/platform.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// Signs small release folders with minisign, alters one thing in them and compares what
// check_release answers with the expected result. A folder is filled in a fixed order: images
// first, then the manifest text that carries their sizes and hashes, then the signature over the
// manifest's bytes. Tables of cases pair an alteration with the problem, file, line or key the
// refusal should carry, and minisign is asked as a second opinion where signatures are concerned.
// Other tests call the key, manifest, file name and text functions directly, without a signed
// folder. The tests share the key pairs, made on first use, and the current language, which a
// guard puts back.
std::string read_text(const std::string& path)
{
    // Binary mode keeps CRLF and line feeds apart on Windows; hashes, signatures and the line end
    // cases depend on the exact bytes.
    std::ifstream in(os::path_from_utf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file with exactly these bytes, NULs included, because the length comes from
// the view and not from a terminator. The stream is closed on return, so minisign and the check
// can read the file straight afterwards.
void write_text(const std::string& path, std::string_view text)
{
    std::ofstream out(os::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// An image written a minute ago, as a station's images are: the reader waits for a file written
// a moment ago to be left alone.
void write_image(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    write_text(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    // This has to follow the write, since writing sets the time to now. Without it the check would
    // meet a file that still looks as if it were being written.
    fs::last_write_time(os::path_from_utf8(path), fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

// Goes through path conversion rather than gluing strings, so that names beyond ASCII, such as
// those used in WhatTheManifestDoesNotKnowIsPassedOver, name the same file on Windows as on Linux.
std::string join(const std::string& folder, const std::string& name)
{
    return os::utf8_from_path(os::path_from_utf8(folder) / os::path_from_utf8(name));
}

// The counter is shared by all purposes and never reset, so two calls in one run give different
// folders even for the same purpose: "release-1", then "release-2". Tests can therefore alter
// their files without disturbing another test's.
std::string new_folder(const std::string& purpose)
{
    static std::atomic<int> counter{0};
    std::string folder = join(temp_dir(), purpose + "-" + std::to_string(counter++));
    fs::create_directories(os::path_from_utf8(folder));
    return folder;
}

// Changes the first occurrence alone: replacing "\n" with "\r\n" in a key file touches its first
// line end and leaves the second. Text that is not found throws, because an alteration that
// silently did nothing would leave a case testing an unaltered file.
std::string replaced(std::string text, std::string_view from, std::string_view to)
{
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in " + text);
    return text.replace(at, from.size(), to);
}

// The lines of a key or signature file, with their line feeds.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed and this puts one back, even on a last line that had none.
    // Splitting and joining therefore returns the same text only if that text ended with a line
    // feed.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

// Standard padded base64: three bytes become four digits. A 42-byte public key fills 56 digits
// with no padding, a 74-byte signature ends in one "=", and the 64-byte signature of a trusted
// comment ends in two. The bytes 4D 61 give "TWE=".
std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, so the spare bits of the last digit are zero too.
        // not_canonical relies on that form being the one normally written.
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return text;
}

// Reads digits up to the padding or the line feed and returns the whole bytes found. "TWE=" brings
// in 18 bits, which give 4D and 61; the two bits left over are dropped. It is more lenient than
// the readers under test, which is enough for taking apart files that minisign wrote.
std::vector<std::uint8_t> unbase64(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* found = std::strchr(digits, c);
        if (c == '=' || c == '\n' || !found) break;
        // Old bits may run off the top of the 32-bit value. Fewer than 14 of the lowest bits are
        // still needed at this point, so nothing of use is lost.
        bits = (bits << 6) | static_cast<std::uint32_t>(found - digits);
        held += 6;
        if (held >= 8) {
            held -= 8;
            // The cast keeps the lowest eight bits and so discards those of bytes already pushed.
            bytes.push_back(static_cast<std::uint8_t>(bits >> held));
        }
    }
    return bytes;
}

// Line `line` (from 0) of a key or signature file, decoded, changed by `change`, encoded again.
std::string recoded(const std::string& text, std::size_t line,
                    const std::function<void(std::vector<std::uint8_t>&)>& change)
{
    std::vector<std::string> lines = lines_of(text);
    std::vector<std::uint8_t> bytes = unbase64(lines.at(line));
    change(bytes);
    // The encoding is made anew, so a change may also lengthen or shorten the bytes and the line
    // still comes out as well-formed base64. That leaves the decoded length or content as the one
    // fault.
    lines[line] = base64(bytes) + "\n";
    return joined(lines);
}

// The keys, made once for the test binary.
struct TestKeys {
    MinisignKeyPair production;   // its user named it in its comment
    MinisignKeyPair development;  // minisign's own comment
    MinisignKeyPair stranger;     // trusted by no test
};
// keys() writes this into the production key's comment, and the tests expect it back as the name
// of the signing key.
constexpr std::string_view PRODUCTION_NAME = "Production line 2026";

// The pairs are made on the first call and kept until the program ends, so references to them stay
// valid. Tests must not rewrite these files; they copy the text into a file of their own and
// change that.
const TestKeys& keys()
{
    static const TestKeys made = [] {
        const std::string folder = new_folder("keys");
        TestKeys k{minisign_generate(folder, "production"), minisign_generate(folder, "development"),
                   minisign_generate(folder, "stranger")};
        // A user names a key by writing its untrusted comment.
        const std::string text = read_text(k.production.public_key);
        // The text from the first line feed on is kept, so the line with the key stays as it was.
        // The comment is signed by nothing, which is why the renamed key file still verifies
        // signatures.
        write_text(k.production.public_key,
                   "untrusted comment: " + std::string(PRODUCTION_NAME) + text.substr(text.find('\n')));
        return k;
    }();
    return made;
}

// A key's id in 16 digits: minisign writes it into its comment without its leading zeros.
std::string id_of(const MinisignKeyPair& key)
{
    // Fifteen printed digits such as 4E1A84A811E403A become 04E1A84A811E403A. The minimum keeps
    // the subtraction from wrapping round to a huge count if an id were longer than 16 digits.
    return std::string(16 - std::min<std::size_t>(16, key.id.size()), '0') + key.id;
}

// Two keys with different ids, so the check has to pick the right one for a signature. The
// stranger is left out.
std::vector<std::string> usual_trust() { return {keys().production.public_key, keys().development.public_key}; }

// Used for signing unless a test gives another, and expected back without its prefix or line end.
constexpr std::string_view TRUSTED_COMMENT = "halvex 2.4.1, built by the release job";

// A release folder as a release maker makes one: images, a manifest for them, its signature.
struct ReleaseFolder {
    // Members are initialised in the order they are declared, and the next two are built from this
    // one, so the three must keep their order.
    std::string folder = new_folder("release");
    std::string manifest = join(folder, "release.json");
    // The check is given the manifest's path and no other, so this must be the name it looks for.
    // A test that points `manifest` elsewhere leaves this member naming the old signature.
    std::string signature = manifest + ".minisig";
    std::array<std::vector<std::uint8_t>, ROW_COUNT> images;  // by row; empty: none
    // A test that wants other names must set them before add(), which writes to the path made from
    // the name at that moment.
    std::array<std::string, ROW_COUNT> names = {"main.bin", "ui.bin", "voice.bin"};

    // Keeps the bytes and writes them to disk. The kept copy is what the manifest describes and
    // what the tests compare with, so altering the file afterwards makes folder and manifest
    // disagree, as the image cases need.
    void add(int row, std::vector<std::uint8_t> bytes)
    {
        images[static_cast<std::size_t>(row)] = std::move(bytes);
        write_image(image_path(row), images[static_cast<std::size_t>(row)]);
    }
    std::string image_path(int row) const { return join(folder, names[static_cast<std::size_t>(row)]); }

    // Size and SHA-256 come from the bytes in memory, not from the file. The name is pasted in
    // without JSON escaping, so it must hold no quote, backslash or control character.
    std::string image_entry(int row) const
    {
        const auto& bytes = images[static_cast<std::size_t>(row)];
        return R"({"file": ")" + names[static_cast<std::size_t>(row)] + R"(", "bytes": )" +
               std::to_string(bytes.size()) + R"(, "sha256": ")" + sha256_hex(bytes) + R"("})";
    }

    std::string manifest_text() const
    {
        static constexpr const char* kinds[] = {"main", "ui", "voice"};
        std::string entries;
        for (int row = 0; row < ROW_COUNT; ++row) {
            // An empty image stands for a row the release does not have, so its kind is left out
            // of the manifest altogether. An image of zero bytes cannot be described this way;
            // manifest_cases writes that one by hand.
            if (images[static_cast<std::size_t>(row)].empty()) continue;
            if (!entries.empty()) entries += ",\n            ";
            entries += std::string("\"") + kinds[row] + "\": " + image_entry(row);
        }
        return "{\"schema\": 1, \"product\": \"halvex\", \"version\": \"2.4.1\",\n \"images\": {" + entries + "}}\n";
    }

    // Signs the manifest as it lies on disk, so it must have been written first and signed again
    // after each change that is meant to pass the signature. The comment becomes the signed
    // trusted comment.
    void sign(const MinisignKeyPair& key, SignatureForm form = SignatureForm::prehashed,
              std::string_view comment = TRUSTED_COMMENT) const
    {
        minisign_sign(key, manifest, std::string(comment), form);
    }

    // Reads everything from disk again on each call, so one folder can be checked, altered and
    // checked again. An empty list means that no key is trusted; it does not fall back to the
    // usual ones.
    ReleaseCheck check(const std::vector<std::string>& trusted = usual_trust()) const
    {
        return check_release(manifest, trusted);
    }
};

// The three images, of the sizes a device's firmware has, in a manifest signed by the production key.
ReleaseFolder signed_release(SignatureForm form = SignatureForm::prehashed)
{
    ReleaseFolder release;
    release.add(0, pattern_image(61050, 1));
    release.add(1, pattern_image(40960, 2));
    release.add(2, pattern_image(4070, 3));
    // Has to follow the three add() calls, whose sizes and hashes it contains, and come before
    // sign(), which covers its bytes.
    write_text(release.manifest, release.manifest_text());
    release.sign(keys().production, form);
    return release;
}

const char* form_name(SignatureForm form) { return form == SignatureForm::prehashed ? "prehashed" : "legacy"; }

// Joined to failed expectations, so that the log shows the refusal's short word and full text
// instead of a bare enum number.
std::string shown(const ReleaseRefusal& refusal)
{
    return std::string(release_problem_info(refusal.problem).word) + ": " + refusal_text(refusal);
}

TEST(Release, AGoodReleaseComesBackByteForByteWithTheKeyThatSignedIt)
{
    for (const SignatureForm form : {SignatureForm::prehashed, SignatureForm::legacy}) {
        SCOPED_TRACE(form_name(form));
        const ReleaseFolder made = signed_release(form);
        // Asked first, so that a failure in making the release shows here and is not taken for a
        // fault of the check.
        ASSERT_TRUE(minisign_verifies(keys().production.public_key, made.manifest, made.signature));
        // minisign made the form asked for.
        MinisignSignature signature;
        // 0 is the reader's result for a file it takes; for other files the tests expect the line
        // it stopped at.
        ASSERT_EQ(read_minisign_signature(read_text(made.signature), signature), 0u);
        EXPECT_EQ(signature.prehashed, form == SignatureForm::prehashed);

        const ReleaseCheck checked = made.check();
        ASSERT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal);
        const Release& release = checked.release;
        EXPECT_EQ(release.manifest, made.manifest);
        EXPECT_EQ(release.version, "2.4.1");
        const std::string manifest = read_text(made.manifest);
        // Hashed from the file as it is on disk, its last line feed included, so this is the
        // digest a user would get by hashing the file.
        EXPECT_EQ(release.manifest_sha256,
                  sha256_hex({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()}));
        EXPECT_EQ(release.key, PRODUCTION_NAME);
        EXPECT_EQ(release.key_id, id_of(keys().production)) << "as minisign printed it";
        EXPECT_EQ(release.trusted_comment, TRUSTED_COMMENT);
        // Fatal on failure, because the loop below indexes the facts. Row and position in the list
        // agree here only because all three images are present.
        ASSERT_EQ(release.facts.size(), 3u);
        for (int row = 0; row < ROW_COUNT; ++row) {
            const auto at = static_cast<std::size_t>(row);
            // Checked before the image is dereferenced in the next line.
            ASSERT_TRUE(release.images[at]) << row;
            EXPECT_EQ(*release.images[at], made.images[at]) << row;
            EXPECT_EQ(release.files[at], made.image_path(row));
            EXPECT_EQ(release.facts[at].row, row);
            EXPECT_EQ(release.facts[at].path, made.image_path(row));
            EXPECT_EQ(release.facts[at].size, made.images[at].size());
            EXPECT_EQ(release.facts[at].sha256, sha256_hex(made.images[at]));
        }
    }
}

TEST(Release, AReleaseOfOneImageLeavesTheOtherRowsEmpty)
{
    ReleaseFolder made;
    made.add(2, pattern_image(4070, 7));
    write_text(made.manifest, made.manifest_text());
    // Signed with the second key of the usual trust, so taking the first trusted key regardless of
    // its id would fail here.
    made.sign(keys().development);
    const ReleaseCheck checked = made.check();
    ASSERT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal);
    const Release& release = checked.release;
    EXPECT_FALSE(release.images[0]);
    EXPECT_FALSE(release.images[1]);
    ASSERT_TRUE(release.images[2]);
    EXPECT_EQ(*release.images[2], made.images[2]);
    // The files stay in their rows, with empty strings for the missing ones, while the facts below
    // are a list without gaps: its entry 0 describes row 2. Code that uses both must go by the
    // fact's row and not by its position.
    EXPECT_EQ(release.files, (FileList{"", "", made.image_path(2)}));
    ASSERT_EQ(release.facts.size(), 1u);
    EXPECT_EQ(release.facts[0].row, 2);
    // minisign's own comment: the key is named by its file.
    EXPECT_EQ(release.key, "development");
    EXPECT_EQ(release.key_id, id_of(keys().development));
}

TEST(Release, AKeyIdIsPrintedAsMinisignPrintsIt)
{
    // The id's bytes as a little-endian number, in all its 16 digits.
    EXPECT_EQ(key_id_text({0x3A, 0x40, 0x1E, 0x81, 0x4A, 0xA8, 0xE1, 0x04}), "04E1A84A811E403A");
    // Covers random keys as well as the fixed one above, and compares with the id minisign printed
    // when it made them.
    for (const MinisignKeyPair* key : {&keys().production, &keys().development, &keys().stranger}) {
        MinisignKey read;
        ASSERT_EQ(read_minisign_key(read_text(key->public_key), read), 0u);
        EXPECT_EQ(key_id_text(read.id), id_of(*key));
    }
}

// The comment wins once the spaces around it are removed, unless it is blank or the one minisign
// writes itself. Then the file name is used without its folder and without one ".pub":
// "release.pub.pub" gives "release.pub". A file called just ".pub" keeps its name, since nothing
// would be left of it.
TEST(Release, AKeyIsNamedByItsUsersCommentOrElseByItsFile)
{
    struct Case {
        const char* file;
        const char* comment;
        const char* name;
    };
    const Case cases[] = {
        {"keys/production.pub", "Production line 2026", "Production line 2026"},
        {"keys/production.pub", "  Line 3, spare key  ", "Line 3, spare key"},
        {"keys/production.pub", "minisign public key EF1C69E77A8755F7", "production"},
        {"keys/production.pub", "", "production"},
        {"keys/production.pub", "   ", "production"},
        {"production", "minisign public key EF1C69E77A8755F7", "production"},
        {"release.pub.pub", "minisign public key EF1C69E77A8755F7", "release.pub"},
        {".pub", "", ".pub"},
    };
    // Works on the two strings alone, so none of these files has to exist.
    for (const Case& c : cases) EXPECT_EQ(trusted_key_name(c.file, c.comment), c.name) << c.file << " / " << c.comment;
}

TEST(Release, WhatTheManifestDoesNotKnowIsPassedOver)
{
    ReleaseFolder made;
    // Set before the images are added, as add() writes to these names. They hold letters beyond
    // ASCII, spaces, brackets and no extension, which are all allowed.
    made.names = {"fïrmwäre-ü.bin", "ui image (2).bin", "voice"};
    made.add(0, pattern_image(1000, 4));
    made.add(1, pattern_image(2000, 5));
    made.add(2, pattern_image(3000, 6));
    std::string upper = sha256_hex(made.images[1]);
    // The detour through unsigned char is needed because toupper is undefined for negative values,
    // which a plain char can have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The longest version allowed; manifest_cases holds the refusal of one character more.
    const std::string version(MAX_VERSION_LENGTH, '7');
    // A byte order mark, fields of a later schema at every level (but among the images, where
    // every field is an image), arrays and objects within the shape's depth, and a SHA-256 in
    // uppercase.
    const std::string text =
        "\xEF\xBB\xBF{\"notes\": [\"first\", {\"by\": \"release job\"}], \"schema\": 1,\n"
        "\"product\": \"halvex\", \"version\": \"" +
        version +
        "\", \"signed_at\": null,\n"
        "\"images\": {\"main\": " +
        replaced(made.image_entry(0), "}", ", \"compressed\": false, \"parts\": 2}") +
        ", \"ui\": " + replaced(made.image_entry(1), sha256_hex(made.images[1]), upper) +
        ", \"voice\": " + made.image_entry(2) + "}, \"later\": {\"a\": [1]}}";
    write_text(made.manifest, text);
    // The signature covers the byte order mark and the unknown fields as well, since it is made
    // over the file's bytes and not over what was understood of them.
    made.sign(keys().production);
    const ReleaseCheck checked = made.check();
    ASSERT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal) << "\n" << text;
    EXPECT_EQ(checked.release.version, version);
    for (int row = 0; row < ROW_COUNT; ++row) {
        ASSERT_TRUE(checked.release.images[static_cast<std::size_t>(row)]);
        EXPECT_EQ(*checked.release.images[static_cast<std::size_t>(row)], made.images[static_cast<std::size_t>(row)]);
        EXPECT_EQ(checked.release.facts[static_cast<std::size_t>(row)].sha256,
                  sha256_hex(made.images[static_cast<std::size_t>(row)]))
            << "lowercase, as every SHA-256 halvex-flash writes";
    }
}

// Two sizes on either side of the limit, both of them valid JSON with a valid signature, so that
// size alone decides.
TEST(Release, AManifestOfOneMebibyteIsTakenAndOneByteMoreIsNot)
{
    ReleaseFolder made;
    made.add(0, pattern_image(100, 8));
    std::string text = made.manifest_text();
    // Spaces after the opening brace mean nothing in JSON. Adding the limit less the present
    // length brings the text to exactly MAX_MANIFEST_BYTES.
    text.insert(1, MAX_MANIFEST_BYTES - text.size(), ' ');
    write_text(made.manifest, text);
    made.sign(keys().production);
    ReleaseCheck checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal);

    write_text(made.manifest, text + " ");
    // Signed again, or the longer text could be refused for its signature instead of its size.
    made.sign(keys().production);
    checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::manifest_too_large) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.file, made.manifest);
}

// How a test alters a signed release, and what the check says then.
struct Altered {
    // Shown in the trace of a failure. The test also compares it with one fixed text to choose the
    // expected key, so that label must be changed in both places.
    const char* what;
    std::function<void(const ReleaseFolder&)> alter;
    ReleaseProblem problem;
};

// A minisign signature file has four lines: the untrusted comment, the signature of the manifest,
// the trusted comment, and a second signature over the first one and that comment. The cases break
// these links one at a time, and the two that touch nothing signed must still pass.
TEST(Release, TheSignatureCoversTheManifestAndTheTrustedComment)
{
    const auto edit_signature = [](const ReleaseFolder& r, std::size_t line, const std::string& text) {
        std::vector<std::string> lines = lines_of(read_text(r.signature));
        // Counted from 0, and a missing line throws. The new text must bring its own line feed, or
        // it would run into the line after it.
        lines.at(line) = text;
        write_text(r.signature, joined(lines));
    };
    // Another signature by the same key, of another file.
    const auto other_signature = [](const ReleaseFolder& r) {
        const std::string other = join(r.folder, "other.json");
        // One space more makes it another file with another signature, though key and trusted
        // comment are the same. Its lines are genuine signatures in themselves and wrong only in
        // this place.
        write_text(other, read_text(r.manifest) + " ");
        minisign_sign(keys().production, other, std::string(TRUSTED_COMMENT));
        return lines_of(read_text(other + ".minisig"));
    };
    const Altered cases[] = {
        {"nothing", [](const ReleaseFolder&) {}, ReleaseProblem::none},
        {"the manifest edited after signing",
         [](const ReleaseFolder& r) { write_text(r.manifest, replaced(read_text(r.manifest), "2.4.1", "2.4.2")); },
         ReleaseProblem::bad_signature},
        {"a space added to the manifest",
         [](const ReleaseFolder& r) { write_text(r.manifest, read_text(r.manifest) + " "); },
         ReleaseProblem::bad_signature},
        {"the trusted comment edited",
         [&](const ReleaseFolder& r) {
             // The manifest's own signature still holds after this edit; the one on the last line
             // is what fails.
             edit_signature(r, 2, "trusted comment: halvex 2.4.2, built by the release job\n");
         },
         ReleaseProblem::bad_signature},
        {"the trusted comment emptied", [&](const ReleaseFolder& r) { edit_signature(r, 2, "trusted comment: \n"); },
         ReleaseProblem::bad_signature},
        {"the untrusted comment edited, which nothing signs",
         [&](const ReleaseFolder& r) { edit_signature(r, 0, "untrusted comment: signed on the build host\n"); },
         ReleaseProblem::none},
        {"the signature of another file", [&](const ReleaseFolder& r) { edit_signature(r, 1, other_signature(r)[1]); },
         ReleaseProblem::bad_signature},
        {"the trusted comment's signature of another signature",
         [&](const ReleaseFolder& r) { edit_signature(r, 3, other_signature(r)[3]); }, ReleaseProblem::bad_signature},
        {"the form relabelled",
         [](const ReleaseFolder& r) {
             // The second byte tells the forms apart, "ED" for prehashed and "Ed" for legacy. A
             // prehashed signature is made over a hash of the file and a legacy one over the file
             // itself, so the swapped label has the signature tested against the wrong message.
             write_text(r.signature,
                        recoded(read_text(r.signature), 1, [](auto& b) { b[1] = b[1] == 'D' ? 'd' : 'D'; }));
         },
         ReleaseProblem::bad_signature},
        {"the key id turned into another trusted key's",
         [](const ReleaseFolder& r) {
             MinisignKey development;
             // ASSERT returns from the lambda alone, so after a failure here the test goes on with
             // an unaltered release and then fails on the expected problem.
             ASSERT_EQ(read_minisign_key(read_text(keys().development.public_key), development), 0u);
             write_text(r.signature, recoded(read_text(r.signature), 1, [&](auto& b) {
                            // The eight id bytes follow the two algorithm bytes. The check now
                            // finds the development key, which is trusted but did not make the
                            // signature.
                            std::copy(development.id.begin(), development.id.end(), b.begin() + 2);
                        }));
         },
         ReleaseProblem::bad_signature},
    };
    for (const SignatureForm form : {SignatureForm::prehashed, SignatureForm::legacy}) {
        for (const Altered& c : cases) {
            SCOPED_TRACE(std::string(form_name(form)) + ": " + c.what);
            // Made anew for each case, so that alterations do not add up.
            const ReleaseFolder made = signed_release(form);
            c.alter(made);
            const ReleaseCheck checked = made.check();
            EXPECT_EQ(checked.refusal.problem, c.problem) << shown(checked.refusal);
            // minisign itself agrees.
            EXPECT_EQ(minisign_verifies(keys().production.public_key, made.manifest, made.signature),
                      c.problem == ReleaseProblem::none);
            // The two cases that pass have no refusal whose fields could be compared.
            if (c.problem != ReleaseProblem::bad_signature) continue;
            EXPECT_EQ(checked.refusal.file, made.signature);
            EXPECT_FALSE(checked.release.images[0]) << "a refused release hands on no image";
            if (std::string_view(c.what) == "the key id turned into another trusted key's") {
                // The refusal names the key that was tried, found through the id in the signature,
                // and not the one that really signed.
                EXPECT_EQ(checked.refusal.key, "development");
            } else {
                EXPECT_EQ(checked.refusal.key, PRODUCTION_NAME);
                EXPECT_EQ(checked.refusal.key_id, id_of(keys().production));
            }
        }
    }
}

TEST(Release, OnlyAKeyThatIsTrustedSignsARelease)
{
    const ReleaseFolder made = signed_release();
    const std::string folder = new_folder("trust");

    // Neither id matches the signature's, so there is no key to try. The answer is that the key is
    // not trusted, which differs from a bad signature, and the id reported is the signer's.
    ReleaseCheck checked = made.check({keys().development.public_key, keys().stranger.public_key});
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_not_trusted) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.key_id, id_of(keys().production));
    EXPECT_EQ(checked.refusal.file, made.signature);

    checked = made.check({});
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_not_trusted) << "nothing is trusted by default";

    // A key file with the signer's id and another key: the signature does not verify with it.
    const std::string impostor = join(folder, "impostor.pub");
    MinisignKey production;
    ASSERT_EQ(read_minisign_key(read_text(keys().production.public_key), production), 0u);
    // The stranger's key under the production key's id. Matching ids gets it chosen, and the
    // verification itself then has to refuse. The stranger's file has minisign's own comment, so
    // the refusal names the key by the file, "impostor".
    write_text(impostor, recoded(read_text(keys().stranger.public_key), 1, [&](auto& b) {
                   std::copy(production.id.begin(), production.id.end(), b.begin() + 2);
               }));
    checked = made.check({impostor});
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::bad_signature) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.key, "impostor");
    EXPECT_FALSE(minisign_verifies(impostor, made.manifest, made.signature));

    // Two trusted keys with one id, whether one key twice or two keys.
    const std::string copy = join(folder, "copy.pub");
    write_text(copy, read_text(keys().production.public_key));
    // The same key in a second file, a different key under the same id, and the very same path
    // given twice. Which key to use would be unclear from the id alone, so all three are refused
    // although the real signer is in the list.
    for (const std::string& second : {copy, impostor, keys().production.public_key}) {
        // The unrelated key comes first, so the pair has to be found further down the list.
        checked = made.check({keys().development.public_key, keys().production.public_key, second});
        EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_id_twice) << second << ": " << shown(checked.refusal);
        // The later of the two is reported as the file and the earlier as the other file.
        EXPECT_EQ(checked.refusal.file, second);
        EXPECT_EQ(checked.refusal.other_file, keys().production.public_key);
        EXPECT_EQ(checked.refusal.key_id, id_of(keys().production));
    }

    checked = made.check({join(folder, "absent.pub")});
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_unreadable) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.file, join(folder, "absent.pub"));
    // A folder can be there and still not be read as a key, and gets the same answer as a missing
    // file.
    checked = made.check({folder});
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_unreadable) << shown(checked.refusal);
}

// A change to a key or signature file's text, and the line the reader then stops at (0: it is
// still taken).
struct FileChange {
    const char* what;
    std::function<std::string(const std::string&)> change;
    std::size_t line;
};

// Expects text with plain line feeds. A carriage return already there would be kept and so
// doubled.
std::string with_crlf(const std::string& text)
{
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string line_changed(const std::string& text, std::size_t line, const std::string& to)
{
    std::vector<std::string> lines = lines_of(text);
    // Puts the replacement in as it is, so `to` must end with a line feed of its own unless the
    // line is meant to run on.
    lines.at(line) = to;
    return joined(lines);
}

// The last base64 character's unused bits set: the same bytes, but not as minisign writes them.
std::string not_canonical(const std::string& text, std::size_t line)
{
    std::vector<std::string> lines = lines_of(text);
    std::string& l = lines.at(line);
    // The last digit stands just before the padding, or before the line feed if there is none.
    const std::size_t last = l.find_first_of("=\n") - 1;
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A 74-byte signature leaves two spare bits in its last digit and a 64-byte one leaves four,
    // so the lowest bit is spare in both and normally 0; "Q" becomes "R". A 42-byte public key has
    // no spare bits, and the same change would alter the key itself.
    l[last] = digits[(std::strchr(digits, l[last]) - digits) | 1];
    return joined(lines);
}

TEST(Release, KeyFilesAreReadStrictly)
{
    const ReleaseFolder made = signed_release();
    const std::string key_text = read_text(keys().production.public_key);
    const FileChange changes[] = {
        {"as minisign wrote it", [](const std::string& t) { return t; }, 0},
        {"with CRLF line ends", with_crlf, 0},
        {"with one CRLF line end", [](const std::string& t) { return replaced(t, "\n", "\r\n"); }, 0},
        {"without its last line feed", [](const std::string& t) { return t.substr(0, t.size() - 1); }, 2},
        {"with a line feed after it", [](const std::string& t) { return t + "\n"; }, 3},
        {"with CRLF after it", [](const std::string& t) { return t + "\r\n"; }, 3},
        {"with a byte after it", [](const std::string& t) { return t + "x"; }, 3},
        {"with a NUL after it", [](const std::string& t) { return t + std::string(1, '\0'); }, 3},
        {"with another line after it", [](const std::string& t) { return t + "untrusted comment: more\n"; }, 3},
        {"with carriage returns alone for line ends",
         [](const std::string& t) {
             std::string out = t;
             std::replace(out.begin(), out.end(), '\n', '\r');
             return out;
         },
         1},
        {"after a byte order mark", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }, 1},
        {"after an empty line", [](const std::string& t) { return "\n" + t; }, 1},
        {"without its comment's prefix",
         [](const std::string& t) { return replaced(t, "untrusted comment: ", "comment: "); }, 1},
        {"with a tab in its comment", [](const std::string& t) { return replaced(t, "line 2026", "line\t2026"); }, 1},
        {"with a byte that is not UTF-8 in its comment",
         [](const std::string& t) { return replaced(t, "line", "l\xE9ne"); }, 1},
        {"with a bidirectional control in its comment",
         [](const std::string& t) { return replaced(t, "line", "\xE2\x80\xAEline"); }, 1},
        {"with a comment too long for minisign",
         [](const std::string& t) { return replaced(t, "line", std::string(5000, 'x')); }, 1},
        {"with its key base64 padded",
         [](const std::string& t) { return line_changed(t, 1, lines_of(t)[1].substr(0, 56) + "=\n"); }, 2},
        {"with a space in its key", [](const std::string& t) { return line_changed(t, 1, " " + lines_of(t)[1]); }, 2},
        {"of another algorithm", [](const std::string& t) { return recoded(t, 1, [](auto& b) { b[1] = 'D'; }); }, 2},
        {"with a byte more", [](const std::string& t) { return recoded(t, 1, [](auto& b) { b.push_back(0); }); }, 2},
        {"with a byte less", [](const std::string& t) { return recoded(t, 1, [](auto& b) { b.pop_back(); }); }, 2},
        {"being the secret key", [](const std::string&) { return read_text(keys().production.secret_key); }, 2},
        {"being a signature", [&](const std::string&) { return read_text(made.signature); }, 2},
        {"empty", [](const std::string&) { return std::string(); }, 1},
    };
    const std::string key_file = join(new_folder("key-files"), "production.pub");
    for (const FileChange& c : changes) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the original text, so the changes do not add up in the one
        // file.
        write_text(key_file, c.change(key_text));
        const ReleaseCheck checked = made.check({key_file});
        if (c.line == 0) {
            EXPECT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal);
            // The carriage return must not end up in the name.
            EXPECT_EQ(checked.release.key, PRODUCTION_NAME);
            continue;
        }
        EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_malformed) << shown(checked.refusal);
        EXPECT_EQ(checked.refusal.line, c.line);
        EXPECT_EQ(checked.refusal.file, key_file);
    }
    // Cut short anywhere.
    for (std::size_t size = 0; size < key_text.size(); ++size) {
        write_text(key_file, key_text.substr(0, size));
        const ReleaseCheck checked = made.check({key_file});
        EXPECT_EQ(checked.refusal.problem, ReleaseProblem::key_malformed) << "cut to " << size << " bytes";
    }
}

TEST(Release, SignatureFilesAreReadStrictly)
{
    for (const SignatureForm form : {SignatureForm::prehashed, SignatureForm::legacy}) {
        SCOPED_TRACE(form_name(form));
        const ReleaseFolder made = signed_release(form);
        const std::string signature = read_text(made.signature);
        // A signature file has four lines and is held to the same strictness as a key file. The
        // base64 must be the one way minisign would write those bytes: other spare bits or missing
        // padding are refused even though they could be decoded.
        const FileChange changes[] = {
            {"as minisign wrote it", [](const std::string& t) { return t; }, 0},
            {"with CRLF line ends", with_crlf, 0},
            {"with CRLF at the trusted comment alone",
             [](const std::string& t) { return line_changed(t, 2, replaced(lines_of(t)[2], "\n", "\r\n")); }, 0},
            {"without its last line feed", [](const std::string& t) { return t.substr(0, t.size() - 1); }, 4},
            {"with a line feed after it", [](const std::string& t) { return t + "\n"; }, 5},
            {"with CRLF after it", [](const std::string& t) { return t + "\r\n"; }, 5},
            {"with a byte after it", [](const std::string& t) { return t + "="; }, 5},
            {"with another signature after it", [](const std::string& t) { return t + t; }, 5},
            {"after an empty line", [](const std::string& t) { return "\n" + t; }, 1},
            {"without the trusted comment's prefix",
             [](const std::string& t) { return replaced(t, "trusted comment: halvex", "comment: halvex"); }, 3},
            {"without its trusted comment",
             [](const std::string& t) {
                 std::vector<std::string> lines = lines_of(t);
                 lines.erase(lines.begin() + 2);
                 return joined(lines);
             },
             3},
            {"with its signature not as minisign writes base64",
             [](const std::string& t) { return not_canonical(t, 1); }, 2},
            {"with the comment's signature not as minisign writes base64",
             [](const std::string& t) { return not_canonical(t, 3); }, 4},
            {"with the comment's signature unpadded",
             [](const std::string& t) { return line_changed(t, 3, replaced(lines_of(t)[3], "==", "")); }, 4},
            {"of another algorithm", [](const std::string& t) { return recoded(t, 1, [](auto& b) { b[1] = 'H'; }); },
             2},
            {"with a byte less", [](const std::string& t) { return recoded(t, 1, [](auto& b) { b.pop_back(); }); }, 2},
            {"with the comment's signature a byte longer",
             [](const std::string& t) { return recoded(t, 3, [](auto& b) { b.push_back(1); }); }, 4},
            {"with a trusted comment too long for minisign",
             [](const std::string& t) {
                 // The leading line feed matters: "untrusted comment: " contains "trusted comment:
                 // ", and without it the first line would be changed instead.
                 return replaced(t, "\ntrusted comment: ", "\ntrusted comment: " + std::string(20000, 'x'));
             },
             3},
            {"being a public key", [](const std::string&) { return read_text(keys().production.public_key); }, 2},
        };
        for (const FileChange& c : changes) {
            SCOPED_TRACE(c.what);
            // Made from the text read before the loop, so each case replaces the one before it.
            // The manifest is left alone, and what changes is the signature file by itself.
            write_text(made.signature, c.change(signature));
            const ReleaseCheck checked = made.check();
            if (c.line == 0) {
                EXPECT_EQ(checked.refusal.problem, ReleaseProblem::none) << shown(checked.refusal);
                // The signature covers the comment without its line end, so a CRLF must be taken
                // off before it is verified as well as before it is reported.
                EXPECT_EQ(checked.release.trusted_comment, TRUSTED_COMMENT) << "the line end is no part of it";
                continue;
            }
            EXPECT_EQ(checked.refusal.problem, ReleaseProblem::signature_malformed) << shown(checked.refusal);
            EXPECT_EQ(checked.refusal.line, c.line);
            EXPECT_EQ(checked.refusal.file, made.signature);
        }
        // Covers each cut in both forms. Even a file that lacks nothing but the last line feed is
        // malformed, though both signatures in it are complete.
        for (std::size_t size = 0; size < signature.size(); ++size) {
            write_text(made.signature, signature.substr(0, size));
            const ReleaseCheck checked = made.check();
            EXPECT_EQ(checked.refusal.problem, ReleaseProblem::signature_malformed) << "cut to " << size << " bytes";
        }
    }
}

TEST(Release, TheManifestAndItsSignatureMustBeThere)
{
    // One folder goes through four states here, and the later steps depend on the earlier ones.
    ReleaseFolder made = signed_release();
    fs::remove(os::path_from_utf8(made.signature));
    ReleaseCheck checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::no_signature) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.file, made.signature);

    // Possible because the signature file of that name was removed above. Something that is there
    // but is not a regular file gets a different answer from a missing signature.
    fs::create_directory(os::path_from_utf8(made.signature));
    checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::signature_unreadable) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.error, os::Error::not_regular_file) << checked.refusal.error.message();

    // This manifest has no signature either, so the expected answer also shows that a missing
    // manifest is reported ahead of a missing signature.
    made.manifest = join(made.folder, "absent.json");
    checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::manifest_missing) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.file, made.manifest);

    // A folder in the manifest's place is there but unreadable, and again that is what is reported
    // although no signature lies beside it.
    made.manifest = made.folder;
    checked = made.check();
    EXPECT_EQ(checked.refusal.problem, ReleaseProblem::manifest_unreadable) << shown(checked.refusal);
    EXPECT_EQ(checked.refusal.file, made.folder);
}

// Manifest and signature stay good throughout; one image on disk is changed and the refusal has to
// name it by path and by kind. A single bad image refuses the whole release, including the two
// that are intact.
TEST(Release, EveryImageMustBeThereAsTheManifestSaysIt)
{
    struct ImageCase {
        const char* what;
        int row;
        std::function<void(const ReleaseFolder&, const std::string& path)> alter;
        ReleaseProblem problem;
    };
    // Returns a copy by value, so a case can change it while the release keeps the original to
    // compare with.
    const auto bytes_of = [](const ReleaseFolder& r, int row) { return r.images[static_cast<std::size_t>(row)]; };
    const ImageCase cases[] = {
        {"missing", 1, [](const ReleaseFolder&, const std::string& path) { fs::remove(os::path_from_utf8(path)); },
         ReleaseProblem::image_missing},
        {"a folder", 2,
         [](const ReleaseFolder&, const std::string& path) {
             fs::remove(os::path_from_utf8(path));
             fs::create_directory(os::path_from_utf8(path));
         },
         ReleaseProblem::image_not_regular},
        {"a byte longer", 0,
         [&](const ReleaseFolder& r, const std::string& path) {
             auto bytes = bytes_of(r, 0);
             bytes.push_back(0);
             // Goes through write_image so that the altered file also looks a minute old and does
             // not set off the wait for a fresh one.
             write_image(path, bytes);
         },
         ReleaseProblem::image_wrong_size},
        {"a byte shorter", 2,
         [&](const ReleaseFolder& r, const std::string& path) {
             auto bytes = bytes_of(r, 2);
             bytes.pop_back();
             write_image(path, bytes);
         },
         ReleaseProblem::image_wrong_size},
        {"empty", 1, [](const ReleaseFolder&, const std::string& path) { write_image(path, {}); },
         ReleaseProblem::image_wrong_size},
        {"larger than an image may be", 0,
         [](const ReleaseFolder&, const std::string& path) {
             // Growing the file sets its size without writing the contents out from memory. It
             // exceeds what an image may be and is still reported as a wrong size, as the manifest
             // gives a smaller one.
             fs::resize_file(os::path_from_utf8(path), MAX_IMAGE_BYTES + 1);
             // Resizing counts as a change to the file and renews its time, so the time is set
             // back again.
             fs::last_write_time(os::path_from_utf8(path), fs::file_time_type::clock::now() - std::chrono::minutes(1));
         },
         ReleaseProblem::image_wrong_size},
        {"a byte changed", 1,
         [&](const ReleaseFolder& r, const std::string& path) {
             auto bytes = bytes_of(r, 1);
             // One bit flipped in the middle. The size still matches, so nothing but the hash can
             // tell.
             bytes[bytes.size() / 2] ^= 0x01;
             write_image(path, bytes);
         },
         ReleaseProblem::image_wrong_sha256},
        {"another release's", 0,
         [&](const ReleaseFolder& r, const std::string& path) {
             // Same length, other contents: the mix-up a size comparison would miss.
             write_image(path, pattern_image(bytes_of(r, 0).size(), 99));
         },
         ReleaseProblem::image_wrong_sha256},
#ifndef _WIN32
        {"a FIFO", 2,
         [](const ReleaseFolder&, const std::string& path) {
             // Opening a FIFO for reading normally blocks until someone writes to it. If the check
             // opened it in the plain way, this case would hang instead of failing.
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         ReleaseProblem::image_not_regular},
#endif
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReleaseFolder made = signed_release();
        const std::string path = made.image_path(c.row);
        c.alter(made, path);
        const ReleaseCheck checked = made.check();
        EXPECT_EQ(checked.refusal.problem, c.problem) << shown(checked.refusal);
        EXPECT_EQ(checked.refusal.file, path);
        const char* const kinds[] = {"main", "ui", "voice"};
        EXPECT_EQ(checked.refusal.image, kinds[c.row]);
        // All rows are looked at, since images read before the bad one must not be handed on
        // either.
        for (const auto& image : checked.release.images) EXPECT_FALSE(image) << "a refused release hands on no image";
        const auto expected = bytes_of(made, c.row);
        if (c.problem == ReleaseProblem::image_wrong_size) {
            // Measured on disk after the alteration, so it also holds for the oversized and the
            // empty file.
            EXPECT_EQ(checked.refusal.size, fs::file_size(os::path_from_utf8(path)));
            EXPECT_EQ(checked.refusal.expected_size, expected.size());
        }
        if (c.problem == ReleaseProblem::image_wrong_sha256) {
            EXPECT_EQ(checked.refusal.expected_sha256, sha256_hex(expected));
            // The digest reported must be that of the file and not a repeat of the expected one.
            EXPECT_NE(checked.refusal.sha256, checked.refusal.expected_sha256);
            EXPECT_EQ(checked.refusal.sha256.size(), 64u);
        }
    }
}

// A manifest's text, signed as it is, and what the check says of it.
struct ManifestCase {
    std::string what;
    std::string text;
    // A text should have one fault, or the order of the checks would decide which problem is
    // reported.
    ReleaseProblem problem;
    std::string image = {};  // the image it names
    std::string name = {};   // what it names of the manifest
};

// Well formed as a digest but not that of a real image, which is enough because these manifests
// are refused before an image is compared. It must stay above MAIN, which is built from it when
// the program starts.
const std::string SHA = std::string(64, 'a');

// A manifest in the usual shape: `images` is the images object's inside, `rest` more top-level fields.
std::string manifest_with(const std::string& images,
                          const std::string& rest = R"("schema": 1, "product": "halvex", "version": "2.4.1")")
{
    // The comma before the images is always written, so `rest` must not be empty. The cases
    // without images, or with images of another type, write the whole object themselves.
    return "{" + rest + ", \"images\": {" + images + "}}";
}

std::string entry(const std::string& file, const std::string& bytes = "10",
                  const std::string& sha256 = "\"" + SHA + "\"")
{
    // The three arguments are pasted in as raw JSON. A string has to bring its own quotes, which
    // lets a case put a number, a float or a quoted size in the same place.
    return R"({"file": )" + file + R"(, "bytes": )" + bytes + R"(, "sha256": )" + sha256 + "}";
}

// A faultless image entry, for the cases whose fault lies elsewhere.
const std::string MAIN = R"("main": )" + entry("\"main.bin\"");

// Gives each rule of the manifest at least one text that breaks it, most of them made by changing
// one part of a good manifest. The list is built once per call and returned by value.
std::vector<ManifestCase> manifest_cases()
{
    using P = ReleaseProblem;
    // The good top-level fields, for cases that add another field after them or leave the images
    // out.
    const std::string head = R"("schema": 1, "product": "halvex", "version": "2.4.1")";
    std::vector<ManifestCase> cases = {
        {"a byte that is not UTF-8",
         manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": "2.4.1)"
                             "\xFF"
                             R"(")"),
         P::manifest_not_utf8},
        {"an overlong encoding", manifest_with(MAIN) + " \xC0\xAF", P::manifest_not_utf8},
        {"a surrogate in UTF-8", manifest_with(R"("main": )" + entry("\"m\xED\xA0\x80.bin\"")), P::manifest_not_utf8},
        {"UTF-16", std::string("\xFF\xFE{\0}\0", 6), P::manifest_not_utf8},
        {"empty", "", P::manifest_not_json},
        {"cut short", manifest_with(MAIN).substr(0, 40), P::manifest_not_json},
        {"a trailing comma", manifest_with(MAIN + ","), P::manifest_not_json},
        {"something after it", manifest_with(MAIN) + " {}", P::manifest_not_json},
        {"a comment", "// release\n" + manifest_with(MAIN), P::manifest_not_json},
        {"single quotes", replaced(manifest_with(MAIN), "\"schema\"", "'schema'"), P::manifest_not_json},
        {"NaN", manifest_with(MAIN, R"("schema": NaN, "product": "halvex", "version": "2.4.1")"), P::manifest_not_json},
        {"an escaped lone surrogate", manifest_with(MAIN, head + R"(, "x": "\ud800")"), P::manifest_not_json},
        {"a control character in a string", manifest_with(MAIN, head + ", \"x\": \"a\tb\""), P::manifest_not_json},
        {"schema twice", manifest_with(MAIN, head + R"(, "schema": 1)"), P::manifest_key_twice, "", "schema"},
        {"an image twice", manifest_with(MAIN + ", " + MAIN), P::manifest_key_twice, "", "main"},
        {"an image's file twice",
         manifest_with(R"("main": {"file": "a.bin", "file": "main.bin", "bytes": 10, "sha256": ")" + SHA + "\"}"),
         P::manifest_key_twice, "", "file"},
        {"a key twice, one of them escaped", manifest_with(MAIN, head + R"(, "versio\u006e": "2.4.2")"),
         P::manifest_key_twice, "", "version"},
        {"an unknown field twice", manifest_with(MAIN, head + R"(, "notes": 1, "notes": 2)"), P::manifest_key_twice, "",
         "notes"},
        {"a key twice in an unknown object", manifest_with(MAIN, head + R"(, "notes": {"a": 1, "a": 1})"),
         P::manifest_key_twice, "", "a"},
        {"an unknown field deeper than an image",
         manifest_with(R"("main": {"file": "main.bin", "bytes": 10, "sha256": ")" + SHA + R"(", "x": {}})"),
         P::manifest_too_deep},
        {"an unknown field three deep", manifest_with(MAIN, head + R"(, "a": {"b": {"c": []}})"), P::manifest_too_deep},
        {"arrays nested a hundred thousand deep", std::string(100000, '[') + std::string(100000, ']'),
         P::manifest_too_deep},
        {"an array", "[1, 2]", P::manifest_not_object},
        {"a string", R"("halvex")", P::manifest_not_object},
        {"null", "null", P::manifest_not_object},
        {"no schema", manifest_with(MAIN, R"("product": "halvex", "version": "2.4.1")"), P::manifest_bad_schema},
        {"schema 2", manifest_with(MAIN, R"("schema": 2, "product": "halvex", "version": "2.4.1")"),
         P::manifest_bad_schema},
        {"schema 0", manifest_with(MAIN, R"("schema": 0, "product": "halvex", "version": "2.4.1")"),
         P::manifest_bad_schema},
        {"schema -1", manifest_with(MAIN, R"("schema": -1, "product": "halvex", "version": "2.4.1")"),
         P::manifest_bad_schema},
        {"schema 1.0", manifest_with(MAIN, R"("schema": 1.0, "product": "halvex", "version": "2.4.1")"),
         P::manifest_bad_schema},
        {"schema \"1\"", manifest_with(MAIN, R"("schema": "1", "product": "halvex", "version": "2.4.1")"),
         P::manifest_bad_schema},
        {"no product", manifest_with(MAIN, R"("schema": 1, "version": "2.4.1")"), P::manifest_bad_product},
        {"another product", manifest_with(MAIN, R"("schema": 1, "product": "halvex-pro", "version": "2.4.1")"),
         P::manifest_bad_product},
        {"the product capitalised", manifest_with(MAIN, R"("schema": 1, "product": "Halvex", "version": "2.4.1")"),
         P::manifest_bad_product},
        {"the product as a list", manifest_with(MAIN, R"("schema": 1, "product": ["halvex"], "version": "2.4.1")"),
         P::manifest_bad_product},
        {"no version", manifest_with(MAIN, R"("schema": 1, "product": "halvex")"), P::manifest_bad_version},
        {"an empty version", manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": "")"),
         P::manifest_bad_version},
        {"a version with a space", manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": "2.4.1 beta")"),
         P::manifest_bad_version},
        {"a version with a slash", manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": "2.4/1")"),
         P::manifest_bad_version},
        {"a version too long",
         manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": ")" +
                                 std::string(MAX_VERSION_LENGTH + 1, '1') + "\""),
         P::manifest_bad_version},
        {"a version as a number", manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": 2.4)"),
         P::manifest_bad_version},
        {"a version beyond ASCII", manifest_with(MAIN, R"("schema": 1, "product": "halvex", "version": "2.4.1-ß")"),
         P::manifest_bad_version},
        {"no images", "{" + head + "}", P::manifest_no_images},
        {"no image", manifest_with(""), P::manifest_no_images},
        {"images as a list", "{" + head + R"(, "images": [{"file": "main.bin"}]})", P::manifest_no_images},
        {"images as a name", "{" + head + R"(, "images": "main.bin"})", P::manifest_no_images},
        {"an image for another device", manifest_with(MAIN + R"(, "bootloader": )" + entry("\"boot.bin\"")),
         P::manifest_unknown_image, "", "bootloader"},
        {"an image capitalised", manifest_with(R"("Main": )" + entry("\"main.bin\"")), P::manifest_unknown_image, "",
         "Main"},
        {"an image as a name", manifest_with(R"("main": "main.bin")"), P::manifest_bad_image, "main"},
        {"an image as a list", manifest_with(R"("ui": ["ui.bin"])"), P::manifest_bad_image, "ui"},
        {"an image without its file", manifest_with(R"("voice": {"bytes": 10, "sha256": ")" + SHA + "\"}"),
         P::manifest_bad_image, "voice"},
        {"an image without its size", manifest_with(R"("main": {"file": "main.bin", "sha256": ")" + SHA + "\"}"),
         P::manifest_bad_image, "main"},
        {"an image without its SHA-256", manifest_with(R"("main": {"file": "main.bin", "bytes": 10})"),
         P::manifest_bad_image, "main"},
        {"a file named by a number", manifest_with(R"("main": )" + entry("7")), P::manifest_bad_file_name, "main", "7"},
        {"a size of 0", manifest_with(R"("main": )" + entry("\"main.bin\"", "0")), P::manifest_bad_bytes, "main", "0"},
        {"a negative size", manifest_with(R"("main": )" + entry("\"main.bin\"", "-10")), P::manifest_bad_bytes, "main",
         "-10"},
        {"a fractional size", manifest_with(R"("main": )" + entry("\"main.bin\"", "10.5")), P::manifest_bad_bytes,
         "main", "10.5"},
        {"a size in a string", manifest_with(R"("main": )" + entry("\"main.bin\"", "\"10\"")), P::manifest_bad_bytes,
         "main", "10"},
        {"a size as a float", manifest_with(R"("main": )" + entry("\"main.bin\"", "1e3")), P::manifest_bad_bytes,
         "main", "1000.0"},
        {"a size larger than an image may be",
         manifest_with(R"("main": )" + entry("\"main.bin\"", std::to_string(MAX_IMAGE_BYTES + 1))),
         P::manifest_bad_bytes, "main", std::to_string(MAX_IMAGE_BYTES + 1)},
        {"a size beyond 64 bits", manifest_with(R"("main": )" + entry("\"main.bin\"", "18446744073709551616")),
         P::manifest_bad_bytes, "main"},
        {"a SHA-256 of 63 digits", manifest_with(R"("ui": )" + entry("\"ui.bin\"", "10", "\"" + SHA.substr(1) + "\"")),
         P::manifest_bad_sha256, "ui"},
        {"a SHA-256 of 65 digits", manifest_with(R"("ui": )" + entry("\"ui.bin\"", "10", "\"" + SHA + "a\"")),
         P::manifest_bad_sha256, "ui"},
        {"a SHA-256 that is not hex",
         manifest_with(R"("ui": )" + entry("\"ui.bin\"", "10", "\"" + SHA.substr(1) + "g\"")), P::manifest_bad_sha256,
         "ui"},
        {"a SHA-256 with a space", manifest_with(R"("ui": )" + entry("\"ui.bin\"", "10", "\" " + SHA.substr(1) + "\"")),
         P::manifest_bad_sha256, "ui"},
        {"a SHA-256 as a number", manifest_with(R"("ui": )" + entry("\"ui.bin\"", "10", "1")), P::manifest_bad_sha256,
         "ui", "1"},
    };
    // A file name against the rules, as the manifest writes it and as it reads.
    const std::pair<std::string, std::string> names[] = {
        {"", ""},
        {".", "."},
        {"..", ".."},
        {"a/main.bin", "a/main.bin"},
        {"/main.bin", "/main.bin"},
        {"..\\\\main.bin", "..\\main.bin"},
        {"C:main.bin", "C:main.bin"},
        {"main.bin:stream", "main.bin:stream"},
        {"main\\u0000.bin", std::string("main\0.bin", 9)},
        {"main\\n.bin", "main\n.bin"},
        {"main?.bin", "main?.bin"},
        {"main*.bin", "main*.bin"},
        {"<main>.bin", "<main>.bin"},
        {"main|ui.bin", "main|ui.bin"},
        {"main\\\".bin", "main\".bin"},
        {"main.bin.", "main.bin."},
        {"main.bin ", "main.bin "},
        {"CON", "CON"},
        {"con", "con"},
        {"PRN.bin", "PRN.bin"},
        {"aux.tar.gz", "aux.tar.gz"},
        {"Nul", "Nul"},
        {"COM1", "COM1"},
        {"com9.bin", "com9.bin"},
        {"COM0", "COM0"},
        {"LPT1", "LPT1"},
        {"lpt9.img", "lpt9.img"},
        {"COM\u00b9.bin", "COM\xC2\xB9.bin"},
        {"LPT\u00b3", "LPT\xC2\xB3"},
        {"CON .bin", "CON .bin"},
        {"CONIN$", "CONIN$"},
        {"conout$.txt", "conout$.txt"},
    };
    // The escaped form goes into the JSON and the plain one is what the refusal must report: two
    // backslashes in the manifest are one in the name. The rules for Windows names hold on all
    // platforms, so a release refused on one system is refused on the other.
    for (const auto& [written, read] : names)
        cases.push_back({"the file name \"" + written + "\"",
                         manifest_with(R"("main": )" + entry("\"" + written + "\"")), P::manifest_bad_file_name, "main",
                         read});
    return cases;
}

TEST(Release, EveryManifestProblemIsARefusalOfItsOwn)
{
    // No images are added to this folder, so an expected manifest problem also shows that the
    // manifest is judged before its images are looked for.
    ReleaseFolder made;
    for (const ManifestCase& c : manifest_cases()) {
        // Cut to 200 characters, because the deeply nested case alone is 200,000 long.
        SCOPED_TRACE(c.what + ": " + c.text.substr(0, 200));
        write_text(made.manifest, c.text);
        // Signing the faulty text gets it past the signature check, so that the manifest reader
        // has to find the fault.
        made.sign(keys().production);
        const ReleaseCheck checked = made.check();
        EXPECT_EQ(checked.refusal.problem, c.problem) << shown(checked.refusal);
        EXPECT_EQ(checked.refusal.file, made.manifest);
        // Compared even when the case gives none: a problem of the manifest as a whole must not
        // name an image. The name below is skipped when empty, so a case that leaves it out does
        // not test it.
        EXPECT_EQ(checked.refusal.image, c.image);
        if (!c.name.empty()) {
            EXPECT_EQ(checked.refusal.name, c.name);
        }
        // The version may have been read without complaint before the fault was met, and must
        // still not be handed on.
        EXPECT_TRUE(checked.release.version.empty());
    }
}

// Lines and columns count from 1. The reader is called directly with plain text, so neither files
// nor signatures play a part, and the same two objects are used for all three calls.
TEST(Release, AManifestThatDoesNotParseIsRefusedWhereItStops)
{
    Manifest manifest;
    ReleaseRefusal refusal;
    EXPECT_EQ(read_manifest("{\"schema\": 1,\n  \"product\": halvex}", manifest, refusal),
              ReleaseProblem::manifest_not_json);
    EXPECT_EQ(refusal.line, 2u);
    // Two spaces, nine characters of "product" with its quotes, a colon and a space come first,
    // which makes the h the 14th.
    EXPECT_EQ(refusal.column, 14u) << "at the h";
    EXPECT_EQ(read_manifest("{\"schema\": 1,\n\n \"version\": \"2.4\xE9\"}", manifest, refusal),
              ReleaseProblem::manifest_not_utf8);
    EXPECT_EQ(refusal.line, 3u);
    EXPECT_EQ(refusal.column, 17u);
    EXPECT_EQ(read_manifest("{\"schema\": 1", manifest, refusal), ReleaseProblem::manifest_not_json);
    EXPECT_EQ(refusal.line, 1u);
    // The text has 12 characters, so the place where more was expected is column 13.
    EXPECT_EQ(refusal.column, 13u) << "just past the end";
}

// Near misses of the names refused in manifest_cases: "CONSOLE" is not CON, "com10" has two
// digits, "lpt" has none, and "COM¹x" goes on after the digit. Leading dots and spaces and dots
// inside are fine; dots and spaces at the end are not.
TEST(Release, PlainFileNamesAreTheSameFileOnLinuxAndOnWindows)
{
    for (const char* name :
         {"main.bin", "fïrmwäre-ü.bin", "ui image (2).bin", ".main.bin", "main", "CONSOLE.bin", "com10.bin", "lpt.bin",
          "COMA", "nul_", "auxiliary", "main..bin", " main.bin", "$CON", "COM\xC2\xB9x"})
        EXPECT_TRUE(plain_file_name(name)) << name;
}

// A refusal with every field its texts may name.
ReleaseRefusal refusal_of(ReleaseProblem problem)
{
    // All fields are filled whatever the problem, so that a brace left in a text means a
    // placeholder nobody fills and not a field the sample forgot. The values differ from each
    // other, so a swapped pair such as size and expected size would show in the text.
    ReleaseRefusal refusal;
    refusal.problem = problem;
    refusal.file = "/srv/releases/2.4.1/release.json";
    refusal.other_file = "/etc/halvex/keys/spare.pub";
    refusal.key = "Production line 2026";
    refusal.key_id = "EF1C69E77A8755F7";
    refusal.image = "ui";
    refusal.name = "bootloader";
    refusal.line = 3;
    refusal.column = 14;
    refusal.size = 40961;
    refusal.expected_size = 40960;
    refusal.sha256 = std::string(64, 'b');
    refusal.expected_sha256 = std::string(64, 'c');
    refusal.error = std::make_error_code(std::errc::permission_denied);
    return refusal;
}

struct LanguageGuard {
    // The current language belongs to the whole program. Resetting it in a destructor also covers
    // a test that ends early, so later tests that compare English texts are not upset.
    ~LanguageGuard() { set_current_language("en"); }
};

TEST(ReleaseTexts, EveryRefusalHasWordsOfItsOwnInEveryLanguageWithEveryPlaceholderFilled)
{
    LanguageGuard guard;
    for (const auto& language : LANGUAGES) {
        set_current_language(language.code);
        // Made anew for each language: two problems may not share their words within one language,
        // but two languages may.
        std::set<std::string> texts;
        // Starts at 1, so value 0 is not asked for a text.
        for (std::size_t i = 1; i < RELEASE_PROBLEM_COUNT; ++i) {
            const auto problem = static_cast<ReleaseProblem>(i);
            const ReleaseProblemInfo& info = release_problem_info(problem);
            // The table is looked up by problem, and this catches a row that is missing or out of
            // order.
            EXPECT_EQ(info.problem, problem);
            const std::string text = refusal_text(refusal_of(problem));
            SCOPED_TRACE(std::string(language.code) + " " + std::string(info.cli_key) + ": " + text);
            EXPECT_NE(text, info.cli_key) << "not in the catalogue";
            // None of the sample values contains a brace, so one found here comes from the text
            // itself.
            EXPECT_EQ(text.find('{'), std::string::npos) << "a placeholder left unfilled";
            EXPECT_NE(text.find("/srv/releases/2.4.1/release.json"), std::string::npos) << "the file is named";
            EXPECT_TRUE(texts.insert(text).second) << "words of its own";
        }
    }
}

TEST(ReleaseTexts, RefusalsSayWhatIsWrongInTheirOwnWords)
{
    LanguageGuard guard;
    set_current_language("en");
    ReleaseRefusal refusal = refusal_of(ReleaseProblem::bad_signature);
    // The long sample path is replaced so that the whole sentence can be compared word for word.
    refusal.file = "release.json.minisig";
    EXPECT_EQ(refusal_text(refusal),
              "release.json.minisig: the signature does not verify with the key Production line 2026 "
              "(EF1C69E77A8755F7): the manifest or its trusted comment was changed after signing");
    refusal = refusal_of(ReleaseProblem::image_wrong_sha256);
    refusal.file = "ui.bin";
    EXPECT_EQ(refusal_text(refusal), "ui.bin: its SHA-256 is " + std::string(64, 'b') + ", not the " +
                                         std::string(64, 'c') + " the release manifest gives; nothing was sent");
    // What the manifest names is shown escaped.
    refusal = refusal_of(ReleaseProblem::manifest_bad_file_name);
    refusal.file = "release.json";
    // The escape sequence in this name would clear many terminals. It has to come out as the
    // visible characters \x1b, so that a manifest cannot change what the user sees.
    refusal.name = "main\x1b[2J.bin";
    EXPECT_EQ(refusal_text(refusal),
              "release.json: the \"ui\" image's file \"main\\x1b[2J.bin\" is not a plain "
              "file name in the manifest's folder");
}

TEST(ReleaseTexts, ACheckedReleaseIsDescribedInTheRunsLanguage)
{
    LanguageGuard guard;
    // Filled by hand and without image bytes, since the description needs nothing but names, sizes
    // and digests.
    Release release;
    release.manifest = "/srv/releases/2.4.1/release.json";
    release.version = "2.4.1";
    release.manifest_sha256 = std::string(64, 'd');
    release.key = "Production line 2026";
    release.key_id = "EF1C69E77A8755F7";
    // The tab is there to be escaped: the expected line shows it as \x09. A comment can be
    // properly signed and still hold control characters.
    release.trusted_comment = "timestamp:1799049867\tfile:release.json";
    // Rows 0 and 2, so the kind has to come from the row: going by position would call the second
    // one "ui". The missing row gets no line at all.
    release.facts = {{0, "/srv/releases/2.4.1/main.bin", 61050, std::string(64, 'e')},
                     {2, "/srv/releases/2.4.1/voice.bin", 4070, std::string(64, 'f')}};
    set_current_language("en");
    const std::vector<std::string> expected = {
        "Release 2.4.1, signed with the key Production line 2026 (EF1C69E77A8755F7)",
        "Manifest: /srv/releases/2.4.1/release.json, SHA-256 " + std::string(64, 'd'),
        "main: /srv/releases/2.4.1/main.bin, 61050 bytes, SHA-256 " + std::string(64, 'e'),
        "voice: /srv/releases/2.4.1/voice.bin, 4070 bytes, SHA-256 " + std::string(64, 'f'),
        "Trusted comment: timestamp:1799049867\\x09file:release.json",
    };
    EXPECT_EQ(describe_release(release), expected);
    set_current_language("de");
    // The first line is enough to show that the language is looked up at each call; names, paths
    // and digests are the same in both.
    EXPECT_EQ(describe_release(release).front(),
              "Release 2.4.1, signiert mit dem Schlüssel Production line 2026 (EF1C69E77A8755F7)");
}

}  // namespace
