// What halvex-flash shows: lines for a person (a live line on a terminal, plain lines elsewhere)
// or one JSON object a line for a rig. Called from the run's thread and the main thread alike.
#pragma once

#include "engine/hid_iap.h"
#include "engine/update_run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void device_list(const std::vector<HidDeviceRecord>& devices) = 0;
    virtual void waiting_for_device(double seconds) = 0;
    virtual void status(const std::string& text) = 0;
    virtual void stage_started(const StageInfo& stage, std::uint64_t bytes) = 0;
    virtual void progress(int frames_sent, int frames) = 0;
    virtual void stage_finished(const StageInfo& stage, StageOutcome outcome) = 0;
    virtual void interrupt_warning() = 0;
    // The end: `outcome` a word ("completed", "failed", ...), `message` a line for a person or empty.
    virtual void run_finished(int exit_code, const std::string& outcome, const std::string& message) = 0;
};

// Text for a person on `out`, warnings and errors on `err`. On a terminal each stage's progress
// and the reboot countdown are one line redrawn in place, at most 10 times a second; elsewhere
// every line is plain, without carriage returns or escape codes.
std::unique_ptr<Reporter> human_reporter(std::FILE* out, std::FILE* err, bool terminal);

// One JSON object a line on `out`.
std::unique_ptr<Reporter> json_reporter(std::FILE* out);

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text);
