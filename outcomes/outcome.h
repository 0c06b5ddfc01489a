// How an update ends: every way a run of the window or of halvex-flash, or one unit of a
// station, can end, as one vocabulary. Runs and records carry these until they are written out;
// outcome_table.h gives each its words, its exit status and its texts.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Outcome : std::uint8_t {
    completed,
    // How a stage fails.
    file_unreadable,    // the image could not be read, or is empty or too large (ImageProblem says why)
    open_failed,        // the device is there but would not open
    permission_denied,  // the device is there but this user may not open it
    start_refused,      // the device answered the start frame with something else than its accept
    start_no_reply,     // the device did not answer the start frame in time
    device_lost,        // the device went away while the image was sent
    write_failed,       // a write to the device failed while it stayed
    not_back,           // the device did not come back after the previous stage's reboot
    no_device,          // no "HID IAP" device was there
    unit_changed,       // another unit (another serial number) took the followed unit's place on its port
    in_use,             // another flasher holds the device
    failed,             // an error escaped a stage: a failure whose cause is not known
    // How a run ends beside its stages.
    nothing_selected,  // no row was both ticked and given a file
    usage,             // halvex-flash's command line is wrong
    bad_image,         // an image named cannot be flashed (ImageProblem says why)
    bad_release,       // a signed release does not verify (halvex-flash's release check says why)
    ambiguous,         // several HID IAP devices, and none chosen
    interrupted,       // a stop signal ended the program
    abandoned,         // a unit left where it stood by a second stop signal
    records_lost,      // the units ended as their output says, but a record line could not be written
    listed,            // the devices were listed, nothing flashed
    verified,          // a signed release was checked and verifies, nothing flashed
    batch_complete,    // a station's batch of passed units is done (--batch), whatever failed on the way
    line_stopped,      // a station stopped itself: units failed in a row (--stop-after-failures)
    // How a report over record files ends.
    reported,           // every line was a record
    lines_skipped,      // lines that are not records were skipped; the report came out
    report_unreadable,  // a file named could not be read
};
inline constexpr std::size_t OUTCOME_COUNT = static_cast<std::size_t>(Outcome::report_unreadable) + 1;

// What kept an image from being flashed.
enum class ImageProblem : std::uint8_t {
    none,
    missing,
    unreadable,
    not_regular,
    too_large,
    empty,       // read fine; a stage sends nothing for it
    changing,    // the file kept changing while it was read
    not_pinned,  // its SHA-256 is not the one it was pinned to
};
