#include "engine/image_file.h"

#include "os/errors.h"
#include "os/platform.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <new>

namespace {

// Room for the whole image; false, with the reason, when the memory is not there.
bool make_room(std::vector<std::uint8_t>& image, std::uint64_t size, std::error_code& error)
{
    try {
        image.assign(static_cast<std::size_t>(size), 0);
        return true;
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// An image larger than an image may be: the system's "File too large" would say nothing of why.
class ImageCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "halvex-image"; }
    std::string message(int) const override
    {
        return "larger than the " + std::to_string(MAX_IMAGE_BYTES >> 20) + " MiB an image may have";
    }
};

std::error_code too_large()
{
    static const ImageCategory category;
    return {1, category};
}

// Opens the file and checks what it is; the handle stays open for reading.
os::ReadableFileHandle open_image(const std::string& path, std::uint64_t& size, std::error_code& error,
                                  ImageProblem& problem)
{
    auto file = os::open_for_reading(path, error);
    if (!file) {
        problem = error == std::errc::no_such_file_or_directory ? ImageProblem::missing
                  : error == std::errc::is_a_directory          ? ImageProblem::not_regular
                                                                : ImageProblem::unreadable;
        if (problem == ImageProblem::not_regular) error = os::Error::not_regular_file;
        return nullptr;
    }
    os::FileFacts facts;
    problem = ImageProblem::unreadable;
    if (!os::file_facts(*file, facts, error)) return nullptr;
    if (!facts.regular) {
        error = os::Error::not_regular_file;
        problem = ImageProblem::not_regular;
        return nullptr;
    }
    if (facts.size > MAX_IMAGE_BYTES) {
        error = too_large();
        problem = ImageProblem::too_large;
        return nullptr;
    }
    problem = ImageProblem::none;
    size = facts.size;
    return file;
}

}  // namespace

bool FiletoBinary(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error)
{
    return read_image_file(path, image, error) == ImageProblem::none;
}

namespace {

// Reads the open file's `image.size()` bytes, then makes sure nothing follows them: `changing`
// when it shrank or grew meanwhile.
ImageProblem read_open_file(os::ReadableFile& file, std::vector<std::uint8_t>& image, std::error_code& error)
{
    std::size_t done = 0;
    while (done < image.size()) {
        const long long got =
            os::read_some(file, image.data() + done, std::min(READ_CHUNK, image.size() - done), error);
        if (got < 0) return ImageProblem::unreadable;
        if (got == 0) {  // it shrank while it was read
            error = os::Error::changed_while_read;
            return ImageProblem::changing;
        }
        done += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    const long long more = os::read_some(file, &extra, 1, error);
    if (more < 0) return ImageProblem::unreadable;
    if (more > 0) {  // it grew while it was read
        error = os::Error::changed_while_read;
        return ImageProblem::changing;
    }
    return ImageProblem::none;
}

// Whether the open file still holds `image`, chunk by chunk.
bool holds(os::ReadableFile& file, const std::vector<std::uint8_t>& image, std::error_code& error)
{
    if (!os::rewind(file, error)) return false;
    std::vector<std::uint8_t> chunk(std::min(READ_CHUNK, image.size() + 1));
    std::size_t done = 0;
    for (;;) {
        const long long got = os::read_some(file, chunk.data(), chunk.size(), error);
        if (got < 0) return false;
        if (got == 0) return done == image.size();
        const auto size = static_cast<std::size_t>(got);
        if (done + size > image.size() || !std::equal(chunk.begin(), chunk.begin() + got, image.begin() + done))
            return false;
        done += size;
    }
}

}  // namespace

ImageProblem read_image_file(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error)
{
    std::uint64_t size = 0;
    ImageProblem problem{};
    auto file = open_image(path, size, error, problem);
    if (!file) return problem;
    if (!make_room(image, size, error)) return ImageProblem::too_large;
    problem = read_open_file(*file, image, error);
    return problem == ImageProblem::changing ? ImageProblem::unreadable : problem;
}

ImageProblem read_image_file_steady(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error)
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
        os::FileFacts before, after;
        if (!os::file_facts(*file, before, error)) return ImageProblem::unreadable;
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // A time ahead of the clock (a stick written in local time, a fast build host) is taken
        // as quiet: the second look still tells a file that changes.
        const std::int64_t age = now - before.modified;
        if (age >= 0 && age < QUIET_NS) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(QUIET_NS - age));
            continue;
        }
        if (!make_room(image, size, error)) return ImageProblem::too_large;
        problem = read_open_file(*file, image, error);
        if (problem != ImageProblem::none && problem != ImageProblem::changing) return problem;
        if (problem == ImageProblem::changing) continue;
        std::error_code second;
        const bool same = holds(*file, image, second) && os::file_facts(*file, after, second) &&
                          after.size == before.size && after.modified == before.modified;
        if (second) {  // the second look could not be made: not a file that changes
            error = second;
            return ImageProblem::unreadable;
        }
        if (same) return ImageProblem::none;
    }
    error = os::Error::changed_while_read;
    return ImageProblem::changing;
}
