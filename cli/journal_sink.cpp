/*
 * Turns what happens to units and to the line into journal fields and hands them to a
 * JournalQueue, whose own thread sends them, so no event waits for the journal. Outages come back
 * through the notice callback, on whichever thread met them, and losses through told_lost.
 */
#include "cli/journal_sink.h"

#include "cli/journal.h"

#include "texts/texts.h"

#include <utility>

JournalSink::JournalSink(std::string socket, std::size_t entries, std::vector<ImageFacts> images,
                         std::optional<ReleaseFacts> release, std::string station, Notice notice, Lost lost)
    : images(std::move(images)),
      release(std::move(release)),
      station(std::move(station)),
      told_lost(std::move(lost)),
      run_token(journal_run_token())
{
    // Each outage is said once; a journal that is not there is tried again at the next entry.
    queue = std::make_unique<JournalQueue>(
        std::move(socket), entries, [notice = std::move(notice)](JournalTrouble trouble, const std::error_code& error) {
            notice(trouble == JournalTrouble::unreachable ? cli_t("cli_no_journal", {{"error", error.message()}})
                                                          : cli_t("cli_journal_not_reading"));
        });
}

void JournalSink::unit_started(UnitId unit, const HidDeviceRecord& device)
{
    send(journal_start_fields(device, images, release, station, journal_unit_key(run_token, unit)));
}

void JournalSink::unit_finished(UnitId unit, const UnitEnd& end)
{
    send(journal_fields(end.record, station, journal_unit_key(run_token, unit)));
}

void JournalSink::line_event(const LineEvent& event)
{
    if (auto fields = journal_line_fields(event, station); !fields.empty()) send(std::move(fields));
}

void JournalSink::send(os::JournalFields fields)
{
    // A refused push has already been counted by the queue, so told_lost gets the running total,
    // not an increment.
    if (!queue->push(std::move(fields)) && told_lost) told_lost(queue->lost());
}

void JournalSink::finish(std::chrono::milliseconds limit)
{
    // The queue must finish first: that adds whatever is still queued or in a send to lost().
    queue->finish(limit);
    if (told_lost && queue->lost() > 0) told_lost(queue->lost());
}
