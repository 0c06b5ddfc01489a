// libFuzzer's target for what a release check reads from outside: the manifest, and minisign's key
// and signature files. Each input goes to all three readers; what they take must keep the rules
// they promise, and a refusal must be worded, with nothing in it that acts on a terminal. Built and run by
// bench/fuzz/fuzz-release.sh.
#include "cli/release/manifest.h"
#include "cli/release/minisign.h"
#include "cli/release/release.h"

#include "engine/image_file.h"
#include "engine/utf8_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool holds)
{
    if (!holds) std::abort();
}

bool lowercase_hex(std::string_view text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void read_as_manifest(std::string_view text)
{
    Manifest manifest;
    ReleaseRefusal refusal;
    const ReleaseProblem problem = read_manifest(text, manifest, refusal);
    if (problem != ReleaseProblem::none) {
        require(refusal.problem == problem);
        // Worded from the catalogue, and whatever the manifest names shown escaped.
        const std::string text = refusal_text(refusal);
        require(text != release_problem_info(problem).cli_key);
        require(printable_text(text) == text);
        return;
    }
    require(valid_version(manifest.version));
    require(std::any_of(manifest.images.begin(), manifest.images.end(),
                        [](const auto& image) { return image.has_value(); }));
    for (const auto& image : manifest.images) {
        if (!image) continue;
        require(plain_file_name(image->file));
        require(image->bytes >= 1 && image->bytes <= MAX_IMAGE_BYTES);
        require(lowercase_hex(image->sha256));
    }
}

// A key of the fuzzer's own, to check signatures read from the input against.
const MinisignKey& some_key()
{
    static const MinisignKey key = [] {
        MinisignKey k;
        for (std::size_t i = 0; i < k.public_key.size(); ++i) k.public_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return k;
    }();
    return key;
}

void read_as_minisign_files(std::string_view text)
{
    MinisignKey key;
    if (read_minisign_key(text, key) == 0) {
        require(key.comment.find_first_of("\r\n") == std::string::npos);
        require(key_id_text(key.id).size() == 16);
        require(!trusted_key_name("fuzz.pub", key.comment).empty());
    }
    MinisignSignature signature;
    if (read_minisign_signature(text, signature) == 0) {
        require(signature.trusted_comment.find('\n') == std::string::npos);
        MinisignKey signer = some_key();
        signer.id = signature.key_id;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        // Whatever it says, the input is no signature of the fuzzer's key over itself.
        require(!minisign_verifies(signer, signature, {bytes, text.size()}));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_as_manifest(text);
    read_as_minisign_files(text);
    return 0;
}
