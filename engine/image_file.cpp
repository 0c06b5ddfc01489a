#include "engine/image_file.h"

#include "engine/platform.h"

#include <algorithm>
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
    std::size_t done = 0;
    while (done < image.size()) {
        const long long got =
            platform::read_some(*file, image.data() + done, std::min(READ_CHUNK, image.size() - done), error);
        if (got < 0) return ImageProblem::unreadable;
        if (got == 0) {
            error = "the file shrank while it was read";
            return ImageProblem::unreadable;
        }
        done += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    const long long more = platform::read_some(*file, &extra, 1, error);
    if (more < 0) return ImageProblem::unreadable;
    if (more > 0) {
        error = "the file grew while it was read";
        return ImageProblem::unreadable;
    }
    return ImageProblem::none;
}
