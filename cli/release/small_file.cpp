/*
 * Reads a file into memory in one go, with a bound on how much it will take. The file is opened
 * first and its facts are then taken from the open handle, so the check for a regular file and the
 * reading concern the same file. The caller's text is emptied at the start and filled only after
 * the last read succeeds, so a failure never leaves part of a file in it.
 */
#include "cli/release/small_file.h"

#include "os/errors.h"
#include "os/platform.h"

#include <cstdint>

SmallFileRead read_small_file(const std::string& path, std::size_t limit, std::string& text, std::error_code& error)
{
    text.clear();
    auto file = os::open_for_reading(path, error);
    if (!file) {
        if (error == std::errc::no_such_file_or_directory) return SmallFileRead::missing;
        // Both ways of meeting a directory, a refused open and the facts of an opened one, end in
        // the same error.
        if (error == std::errc::is_a_directory) error = os::Error::not_regular_file;
        return SmallFileRead::unreadable;
    }
    os::FileFacts facts;
    if (!os::file_facts(*file, facts, error)) return SmallFileRead::unreadable;
    if (!facts.regular) {
        error = os::Error::not_regular_file;
        return SmallFileRead::unreadable;
    }
    // Up to one byte past the bound, whatever the size said: the file may grow meanwhile.
    std::string buffer(limit + 1, '\0');
    std::size_t done = 0;
    while (done < buffer.size()) {
        // A read may return fewer bytes than asked for, so reading goes on until the end of the
        // file or a full buffer.
        const long long got =
            os::read_some(*file, reinterpret_cast<std::uint8_t*>(buffer.data()) + done, buffer.size() - done, error);
        if (got < 0) return SmallFileRead::unreadable;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // With a limit of 4, a file of 6 bytes fills the 5-byte buffer: `done` is 5, the text keeps 4
    // bytes and the result is too_large. A file of exactly 4 bytes is read whole.
    buffer.resize(std::min(done, limit));
    text = std::move(buffer);
    return done > limit ? SmallFileRead::too_large : SmallFileRead::read;
}
