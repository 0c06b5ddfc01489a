// The release check: trusted keys, manifest, signature, then the images, in that order; the first
// problem refuses the release.
#include "cli/release/manifest.h"
#include "cli/release/minisign.h"
#include "cli/release/release.h"
#include "cli/release/small_file.h"

#include "cli/rows.h"

#include "engine/image_file.h"
#include "engine/sha256.h"
#include "os/platform.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace {

// The path stays with the key because refusals name the file, and the key's display name may come
// from it.
struct TrustedKey {
    std::string file;
    MinisignKey key;
};

// A view, not a copy: `text` must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The line a file over its bound goes past it on.
std::size_t line_past_bound(const std::string& text)
{
    // At least 1, which both callers need: they take a line other than 0 to mean a malformed file.
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Carries one check through three steps that must run in order: read_keys gives the keys a
// signature is matched against, read_signed_manifest loads and verifies manifest_text, and
// read_contents parses that text and reads the images. Each returns false once it has filled the
// refusal. Results go straight into the caller's ReleaseCheck, which must outlive the checker.
class Checker {
public:
    explicit Checker(ReleaseCheck& check) : check(check), refusal(check.refusal) {}

    // Returns false so that a step can end with it. Details such as line, error or sizes are set
    // separately by the step.
    bool refuse(ReleaseProblem problem, const std::string& file)
    {
        refusal.problem = problem;
        refusal.file = file;
        return false;
    }

    // An empty list passes here; the signature is then refused as key_not_trusted, since no key
    // can match.
    bool read_keys(const std::vector<std::string>& files)
    {
        for (const std::string& file : files) {
            std::string text;
            std::error_code error;
            MinisignKey key;
            switch (read_small_file(file, MAX_KEY_FILE_BYTES, text, error)) {
                case SmallFileRead::read:
                    // 0 means the key was read whole; another number is the line at fault, tested
                    // after the switch together with the too-large case.
                    refusal.line = read_minisign_key(text, key);
                    break;
                case SmallFileRead::too_large:
                    refusal.line = line_past_bound(text);
                    break;
                case SmallFileRead::missing:
                case SmallFileRead::unreadable:
                    refusal.error = error;
                    return refuse(ReleaseProblem::key_unreadable, file);
            }
            if (refusal.line != 0) return refuse(ReleaseProblem::key_malformed, file);
            // Ids must be unique because the signer is later looked up by id alone. Giving the
            // same key file twice is refused as well.
            for (const TrustedKey& other : keys) {
                if (other.key.id != key.id) continue;
                refusal.other_file = other.file;
                refusal.key_id = key_id_text(key.id);
                return refuse(ReleaseProblem::key_id_twice, file);
            }
            keys.push_back({file, std::move(key)});
        }
        return true;
    }

    bool read_signed_manifest(const std::string& manifest)
    {
        std::error_code error;
        // The text is kept in a member so that the bytes verified, hashed and parsed are the same
        // ones; a second read could find the file changed.
        switch (read_small_file(manifest, MAX_MANIFEST_BYTES, manifest_text, error)) {
            case SmallFileRead::read:
                break;
            case SmallFileRead::missing:
                return refuse(ReleaseProblem::manifest_missing, manifest);
            case SmallFileRead::unreadable:
                refusal.error = error;
                return refuse(ReleaseProblem::manifest_unreadable, manifest);
            case SmallFileRead::too_large:
                return refuse(ReleaseProblem::manifest_too_large, manifest);
        }
        // The suffix is appended to the whole name: release.json gives release.json.minisig.
        const std::string signature_file = manifest + std::string(SIGNATURE_SUFFIX);
        std::string text;
        MinisignSignature signature;
        switch (read_small_file(signature_file, MAX_SIGNATURE_FILE_BYTES, text, error)) {
            case SmallFileRead::read:
                refusal.line = read_minisign_signature(text, signature);
                break;
            case SmallFileRead::missing:
                return refuse(ReleaseProblem::no_signature, signature_file);
            case SmallFileRead::unreadable:
                refusal.error = error;
                return refuse(ReleaseProblem::signature_unreadable, signature_file);
            case SmallFileRead::too_large:
                refusal.line = line_past_bound(text);
                break;
        }
        if (refusal.line != 0) return refuse(ReleaseProblem::signature_malformed, signature_file);
        // The id only selects which key to try. It proves nothing by itself; the verification
        // below does.
        const auto signer = std::find_if(keys.begin(), keys.end(),
                                         [&](const TrustedKey& trusted) { return trusted.key.id == signature.key_id; });
        // Set ahead of the test so that both an unknown signer and a bad signature show the id.
        refusal.key_id = key_id_text(signature.key_id);
        if (signer == keys.end()) return refuse(ReleaseProblem::key_not_trusted, signature_file);
        refusal.key = trusted_key_name(signer->file, signer->key.comment);
        if (!minisign_verifies(signer->key, signature, bytes_of(manifest_text)))
            return refuse(ReleaseProblem::bad_signature, signature_file);
        // Nothing of the release is recorded until the signature has verified.
        Release& release = check.release;
        release.manifest = manifest;
        release.manifest_sha256 = sha256_hex(bytes_of(manifest_text));
        release.key = refusal.key;
        release.key_id = refusal.key_id;
        release.trusted_comment = signature.trusted_comment;
        // These were filled in case of a refusal. Left in place, they would show up in a later
        // refusal about an image.
        refusal.key.clear();
        refusal.key_id.clear();
        return true;
    }

    bool read_contents()
    {
        Manifest manifest;
        // read_manifest leaves the refusal's file empty, so refuse is called with the same problem
        // to add the path.
        if (read_manifest(manifest_text, manifest, refusal) != ReleaseProblem::none)
            return refuse(refusal.problem, check.release.manifest);
        Release& release = check.release;
        release.version = manifest.version;
        // Images are looked for beside the manifest. For a bare "release.json" the folder is empty
        // and the image's path is just its name. plain_file_name has already ruled out separators
        // and "..", so the join stays in this folder.
        const std::filesystem::path folder = os::path_from_utf8(release.manifest).parent_path();
        for (int row = 0; row < ROW_COUNT; ++row) {
            const auto& image = manifest.images[static_cast<std::size_t>(row)];
            if (!image) continue;
            const std::string path = os::utf8_from_path(folder / os::path_from_utf8(image->file));
            if (!read_image(row, *image, path)) return false;
        }
        return true;
    }

private:
    // Reads one image into memory and compares it with the manifest; the buffer that was checked
    // is the one handed on in the release.
    bool read_image(int row, const ManifestImage& image, const std::string& path)
    {
        // Set first so that each refusal below names the image, and cleared again on success.
        refusal.image = row_json_name(row);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        std::error_code error;
        switch (read_image_file_steady(path, *bytes, error)) {
            case ImageProblem::none:
            case ImageProblem::empty:  // never returned by a read: an empty file reads fine
                break;
            case ImageProblem::missing:
                return refuse(ReleaseProblem::image_missing, path);
            case ImageProblem::not_regular:
                return refuse(ReleaseProblem::image_not_regular, path);
            case ImageProblem::too_large: {
                // The buffer cannot tell the size of a file too large to read, so the file system
                // is asked, only for the refusal's text.
                std::error_code ignored;
                refusal.size = std::filesystem::file_size(os::path_from_utf8(path), ignored);
                refusal.expected_size = image.bytes;
                return refuse(ReleaseProblem::image_wrong_size, path);
            }
            case ImageProblem::unreadable:
            case ImageProblem::changing:
            case ImageProblem::not_pinned:
                refusal.error = error;
                return refuse(ReleaseProblem::image_unreadable, path);
        }
        // Size goes before the digest, which saves hashing a file that cannot match and gives a
        // plainer reason. An empty file ends here, as the manifest's size is at least 1.
        if (bytes->size() != image.bytes) {
            refusal.size = bytes->size();
            refusal.expected_size = image.bytes;
            return refuse(ReleaseProblem::image_wrong_size, path);
        }
        const std::string sha256 = sha256_hex(*bytes);
        if (sha256 != image.sha256) {
            refusal.sha256 = sha256;
            refusal.expected_sha256 = image.sha256;
            return refuse(ReleaseProblem::image_wrong_sha256, path);
        }
        refusal.image.clear();
        Release& release = check.release;
        release.files[static_cast<std::size_t>(row)] = path;
        // Has to come before the move below, which leaves `bytes` null. Rows arrive in ascending
        // order, which keeps the facts in row order.
        release.facts.push_back({row, path, bytes->size(), sha256});
        release.images[static_cast<std::size_t>(row)] = std::move(bytes);
        return true;
    }

    // Both references point into the caller's result: `refusal` is the member of `check`, not a
    // copy.
    ReleaseCheck& check;
    ReleaseRefusal& refusal;
    std::vector<TrustedKey> keys;
    std::string manifest_text;
};

}  // namespace

ReleaseCheck check_release(const std::string& manifest, const std::vector<std::string>& trusted_keys)
{
    ReleaseCheck check;
    Checker checker(check);
    // The first step to fail stops the rest. The release is then emptied, so a refused check does
    // not hand out a version or images gathered before the failure; the refusal is kept.
    if (!checker.read_keys(trusted_keys) || !checker.read_signed_manifest(manifest) || !checker.read_contents())
        check.release = {};
    return check;
}

std::string trusted_key_name(const std::string& key_file, std::string_view comment)
{
    while (!comment.empty() && comment.front() == ' ') comment.remove_prefix(1);
    while (!comment.empty() && comment.back() == ' ') comment.remove_suffix(1);
    // "minisign public key" followed by an id tells a reader little, so it falls through to the
    // file name, as does a comment of spaces only.
    if (!comment.empty() && !comment.starts_with("minisign public key")) return std::string(comment);
    std::string name = os::utf8_from_path(os::path_from_utf8(key_file).filename());
    // "ops.pub" becomes "ops"; a file called just ".pub" keeps its name, which would otherwise be
    // empty.
    if (name.size() > 4 && name.ends_with(".pub")) name.resize(name.size() - 4);
    return name;
}
