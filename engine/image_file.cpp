#include "engine/image_file.h"

#include "engine/platform.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <new>

namespace {

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// Opens the file and checks what it is; the handle stays open for reading.
platform::ReadableFileHandle open_image(const std::string& path, std::uint64_t& size, std::string& error,
                                        ImageProblem& problem)
{
    platform::OpenFailure why = platform::OpenFailure::other;
    auto file = platform::open_for_reading(path, error, &why);
    if (!file) {
        problem = why == platform::OpenFailure::missing  ? ImageProblem::missing
                  : why == platform::OpenFailure::folder ? ImageProblem::not_regular
                                                         : ImageProblem::unreadable;
        if (problem == ImageProblem::not_regular) error = "not a regular file";
        return nullptr;
    }
    platform::FileFacts facts;
    problem = ImageProblem::unreadable;
    if (!platform::file_facts(*file, facts, error)) return nullptr;
    if (!facts.regular) {
        error = "not a regular file";
        problem = ImageProblem::not_regular;
        return nullptr;
    }
    if (facts.size > MAX_IMAGE_BYTES) {
        error = "larger than the " + std::to_string(MAX_IMAGE_BYTES >> 20) + " MiB an image may have (" +
                std::to_string(facts.size) + " bytes)";
        problem = ImageProblem::too_large;
        return nullptr;
    }
    problem = ImageProblem::none;
    size = facts.size;
    return file;
}

}  // namespace

bool FiletoBinary(const std::string& path, std::vector<std::uint8_t>& image, std::string& error)
{
    return read_image_file(path, image, error) == ImageProblem::none;
}

namespace {

// Reads the open file's `image.size()` bytes, then makes sure nothing follows them: `changing`
// when it shrank or grew meanwhile.
ImageProblem read_open_file(platform::ReadableFile& file, std::vector<std::uint8_t>& image, std::string& error)
{
    std::size_t done = 0;
    while (done < image.size()) {
        const long long got =
            platform::read_some(file, image.data() + done, std::min(READ_CHUNK, image.size() - done), error);
        if (got < 0) return ImageProblem::unreadable;
        if (got == 0) {
            error = "the file shrank while it was read";
            return ImageProblem::changing;
        }
        done += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    const long long more = platform::read_some(file, &extra, 1, error);
    if (more < 0) return ImageProblem::unreadable;
    if (more > 0) {
        error = "the file grew while it was read";
        return ImageProblem::changing;
    }
    return ImageProblem::none;
}

// Whether the open file still holds `image`, chunk by chunk.
bool holds(platform::ReadableFile& file, const std::vector<std::uint8_t>& image, std::string& error)
{
    if (!platform::rewind(file, error)) return false;
    std::vector<std::uint8_t> chunk(std::min(READ_CHUNK, image.size() + 1));
    std::size_t done = 0;
    for (;;) {
        const long long got = platform::read_some(file, chunk.data(), chunk.size(), error);
        if (got < 0) return false;
        if (got == 0) return done == image.size();
        const auto size = static_cast<std::size_t>(got);
        if (done + size > image.size() || !std::equal(chunk.begin(), chunk.begin() + got, image.begin() + done))
            return false;
        done += size;
    }
}

}  // namespace

ImageProblem read_image_file(const std::string& path, std::vector<std::uint8_t>& image, std::string& error)
{
    std::uint64_t size = 0;
    ImageProblem problem{};
    auto file = open_image(path, size, error, problem);
    if (!file) return problem;
    try {
        image.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        error = "too large to hold in memory";
        return ImageProblem::too_large;
    }
    problem = read_open_file(*file, image, error);
    return problem == ImageProblem::changing ? ImageProblem::unreadable : problem;
}

ImageProblem read_image_file_steady(const std::string& path, std::vector<std::uint8_t>& image, std::string& error)
{
    // A file is taken once it has been left alone for a moment: while a program copies a file in,
    // it rests between two of its writes, whole in no version, and a file system's clock may not
    // tell two writes within a few milliseconds apart.
    constexpr int ATTEMPTS = 4;
    constexpr std::int64_t QUIET_NS = 500'000'000;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::uint64_t size = 0;
        ImageProblem problem{};
        auto file = open_image(path, size, error, problem);
        if (!file) return problem;
        platform::FileFacts before, after;
        if (!platform::file_facts(*file, before, error)) return ImageProblem::unreadable;
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (now - before.modified < QUIET_NS) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(QUIET_NS - (now - before.modified)));
            continue;
        }
        try {
            image.assign(static_cast<std::size_t>(size), 0);
        } catch (const std::bad_alloc&) {
            error = "too large to hold in memory";
            return ImageProblem::too_large;
        }
        problem = read_open_file(*file, image, error);
        if (problem != ImageProblem::none && problem != ImageProblem::changing) return problem;
        if (problem == ImageProblem::none && holds(*file, image, error) && platform::file_facts(*file, after, error) &&
            after.size == before.size && after.modified == before.modified)
            return ImageProblem::none;
    }
    error = "the file kept changing while it was read";
    return ImageProblem::changing;
}
