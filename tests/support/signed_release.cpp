/*
 * Builds a signed release on disk from images held in memory: the image files, a JSON manifest
 * with their sizes and hashes, and minisign's signature over that manifest. signed_release sets
 * the folder, manifest path and images first, since image_path and manifest_text read them, then
 * writes the files and signs last. Tests can call sign again with a text of their own to replace
 * the manifest and its signature.
 */
#include "tests/support/signed_release.h"

#include "tests/support/temp_files.h"

#include "engine/sha256.h"
#include "os/platform.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, ROW_COUNT> KINDS = {"main", "ui", "voice"};

// One counter serves all purposes, so the numbers run on across them: release-0, then keys-1.
std::string new_folder(const std::string& purpose)
{
    static std::atomic<int> counter{0};
    const fs::path folder = os::path_from_utf8(temp_dir()) / (purpose + "-" + std::to_string(counter++));
    fs::create_directories(folder);
    return os::utf8_from_path(folder);
}

}  // namespace

void write_file_text(const std::string& path, const std::string& text)
{
    // Binary mode, as a translated newline would change the bytes that are hashed or signed.
    std::ofstream out(os::path_from_utf8(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file_text(const std::string& path)
{
    std::ifstream in(os::path_from_utf8(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string SignedRelease::image_path(int row) const
{
    return os::utf8_from_path(os::path_from_utf8(folder) / (std::string(KINDS.at(row)) + ".bin"));
}

// Sizes and hashes come from `images`, not from the files, so an image file altered later no
// longer matches. `version` goes in unescaped and must not hold a quote or backslash.
std::string SignedRelease::manifest_text(const std::string& version) const
{
    std::string entries;
    for (int row = 0; row < ROW_COUNT; ++row) {
        const auto& bytes = images.at(row);
        if (bytes.empty()) continue;
        // Tests the text so far, not the row: with main absent, ui comes first and gets no comma.
        if (!entries.empty()) entries += ",\n            ";
        entries += std::string("\"") + KINDS.at(row) + "\": {\"file\": \"" + KINDS.at(row) +
                   ".bin\", \"bytes\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" + sha256_hex(bytes) +
                   "\"}";
    }
    return "{\"schema\": 1, \"product\": \"halvex\", \"version\": \"" + version + "\",\n \"images\": {" + entries +
           "}}\n";
}

void SignedRelease::sign(const std::string& text, const MinisignKeyPair& key, const std::string& comment) const
{
    // Written first, because minisign signs the file on disk.
    write_file_text(manifest, text);
    minisign_sign(key, manifest, comment);
}

SignedRelease signed_release(const std::array<std::vector<std::uint8_t>, ROW_COUNT>& images, const MinisignKeyPair& key,
                             const std::string& version)
{
    SignedRelease release;
    release.folder = new_folder("release");
    release.manifest = os::utf8_from_path(os::path_from_utf8(release.folder) / "release.json");
    release.images = images;
    for (int row = 0; row < ROW_COUNT; ++row) {
        if (images.at(row).empty()) continue;
        const std::string path = release.image_path(row);
        const auto& bytes = images.at(row);
        write_file_text(path, std::string(bytes.begin(), bytes.end()));
        // Set after the write, which would otherwise leave the current time.
        fs::last_write_time(os::path_from_utf8(path), fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    release.sign(release.manifest_text(version), key);
    return release;
}

MinisignKeyPair named_key_pair(const std::string& file_name, const std::string& name)
{
    MinisignKeyPair key = minisign_generate(new_folder("keys"), file_name);
    if (!name.empty()) {
        const std::string text = read_file_text(key.public_key);
        // Only the first line is replaced: the text kept starts at its newline, so the key itself
        // is unchanged. key.id was read earlier and still holds minisign's id.
        write_file_text(key.public_key, "untrusted comment: " + name + text.substr(text.find('\n')));
    }
    return key;
}
