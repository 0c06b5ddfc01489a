// The fields of a record line that a report reads, taken straight from the line's text. By hand
// rather than through a JSON library: a library builds every string of the line (the images'
// paths and digests among them), and a month of a line's records is read in well under a second
// only when the rest is passed over. The line must still be JSON, exactly as RFC 8259 has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct RecordFields {
    bool object = false;  // the line is one JSON object (else another JSON value)
    std::optional<std::string> start, end, port, result, reason, serial, station;
    // A line event's record: its kind ("line_stop", "port_set_aside") and time; `why` is its reason.
    std::optional<std::string> kind, time, why;
    std::optional<long long> duration_ms, attempts, lost_before;  // whole numbers only
    // The release the unit was flashed from: "release"'s own fields.
    std::optional<std::string> release_version, release_key, release_key_id;
    // A journal export's entry (`journalctl -o json`).
    std::optional<std::string> message_id, unit, realtime, halvex_station, record;
};

// The top-level fields of one line of JSON, and those of its "release" object; nothing when the
// line is not JSON (or nests deeper than 64).
std::optional<RecordFields> record_fields(std::string_view line);
