// --journal: each unit's start and end, and each of the line's rules' events, as entries of the
// systemd journal, sent by a queue of their own so that a journal that does not read holds up no unit.
#pragma once

#include "cli/journal_queue.h"
#include "cli/unit_sink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JournalSink : public UnitSink {
public:
    using Notice = std::function<void(const std::string& text)>;
    // Entries that the journal has not taken, in all, as the count grows.
    using Lost = std::function<void(long long lost)>;
    // `socket`: the journal's (empty: the system's); `entries`: how many may wait for it.
    // `release`: the one the images come from, which every entry names.
    JournalSink(std::string socket, std::size_t entries, std::vector<ImageFacts> images,
                std::optional<ReleaseFacts> release, std::string station, Notice notice, Lost lost);

    void unit_started(UnitId unit, const HidDeviceRecord& device) override;
    void unit_finished(UnitId unit, const UnitEnd& end) override;
    void line_event(const LineEvent& event) override;

    // The run is over: what waits is sent for up to `limit`, and the rest counted as lost.
    void finish(std::chrono::milliseconds limit);
    long long lost() const { return queue->lost(); }

private:
    void send(os::JournalFields fields);

    std::vector<ImageFacts> images;
    std::optional<ReleaseFacts> release;
    std::string station;
    Lost told_lost;
    const std::string run_token;  // the keys of this run's units
    std::unique_ptr<JournalQueue> queue;
};
