// What halvex-flash shows: lines for a person (a live line on a terminal, plain lines elsewhere)
// or one JSON object a line for a rig. Fed with the run's typed events; called from the run's
// thread and the main thread alike. Nothing here writes to a stream directly: every line goes
// through the Console's queue, so no terminal, pipe or file holds up a transfer.
#pragma once

#include "engine/hid_iap.h"
#include "engine/run_events.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Console;

// An image as halvex-flash read it, before the first stage.
struct ImageFacts {
    int row = 0;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
};

// How one named image's stage ended, for the end of the run.
struct StageEnd {
    int row = 0;
    std::string path;
    std::string outcome;                // "complete", "failed" or "not_run"
    std::optional<std::string> reason;  // the failure's word when failed
};

// The end of the run (or of the program, for a usage error or an interrupt).
struct RunEnd {
    int exit_code = 0;
    std::string outcome;                // "completed", "failed", "usage", "interrupted", ...
    std::optional<std::string> reason;  // the failure's word
    std::string message;                // a line for a person, in the run's language; empty for success
    std::vector<StageEnd> stages;       // one per named image, in row order
};

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void device_list(const std::vector<HidDeviceRecord>& devices) = 0;
    virtual void images(const std::vector<ImageFacts>& images) = 0;
    virtual void waiting_for_device(double seconds) = 0;
    // `text`: the status worded in the run's language.
    virtual void status(const Status& status, const std::string& text) = 0;
    virtual void stage_started(const StageInfo& stage, std::uint64_t bytes) = 0;
    // Frames acknowledged so far of `frames` (`total` + 1) in the running stage.
    virtual void progress(int frames_sent, int frames) = 0;
    virtual void stage_finished(const StageInfo& stage, const StageResult& result) = 0;
    // The first Ctrl-C, SIGTERM or SIGHUP of a running update: `signal` is "SIGINT", "SIGTERM" or
    // "SIGHUP".
    virtual void interrupt_warning(const std::string& signal) = 0;
    virtual void run_finished(const RunEnd& end) = 0;
};

// Text for a person: status and progress lines on standard output, warnings and errors on
// standard error. On a terminal that can take them, each stage's progress and the reboot
// countdown are one live line redrawn in place, fitted to the terminal's width; elsewhere every
// line is plain, without carriage returns or escape codes.
std::unique_ptr<Reporter> human_reporter(Console& console);

// A USB vendor or product id as --list and the JSON show it: four lowercase hex digits.
std::string usb_id_text(std::uint16_t id);

// What halvex-flash says of a failed stage, in the run's language.
std::string failure_message(const StageResult& result);

// One JSON object a line on standard output, as docs/json-events.md describes.
std::unique_ptr<Reporter> json_reporter(Console& console);
