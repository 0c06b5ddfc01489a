/*
 * Builds the field lists for journal entries about a unit's start, a unit's end and an event on
 * the production line; it returns them and sends nothing itself. A unit's two entries are tied
 * together by one key, made from the run's random token and the unit's number, which the caller
 * must pass to both builders. Start and end use the same field names for station, port, serial,
 * images and release, so one query can match both. Serials, ports, paths and the station's name
 * pass through printable_text before they become field values.
 */
#include "cli/journal.h"

#include "cli/report.h"
#include "cli/rows.h"

#include "engine/utf8_text.h"
#include "outcomes/outcome_table.h"

#include <cstdio>
#include <random>

namespace {

// "main" -> "MAIN": the row's part of a field name.
std::string upper(std::string text)
{
    // Journal field names allow only upper-case ASCII letters, digits and underscores. The range
    // test changes ASCII letters alone and does not depend on the locale; digits and underscores
    // pass through as they are.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// HALVEX_RELEASE_*: the release the unit's images came from, the key's name escaped as a user's words are.
void add_release_fields(JournalFields& fields, const std::optional<ReleaseFacts>& release)
{
    // Without a release the four fields are absent, not empty, so a query for the field's presence
    // finds just the units flashed from one.
    if (!release) return;
    fields.emplace_back("HALVEX_RELEASE_VERSION", printable_text(release->version));
    fields.emplace_back("HALVEX_RELEASE_MANIFEST_SHA256", release->manifest_sha256);
    fields.emplace_back("HALVEX_RELEASE_KEY", printable_text(release->key));
    fields.emplace_back("HALVEX_RELEASE_KEY_ID", release->key_id);
}

}  // namespace

// "unit on port 1-1 (serial HX0042)": the start of each entry's message.
std::string unit_named(const std::string& port, const std::optional<std::string>& serial)
{
    std::string named = "unit on port " + printable_text(port);
    if (serial) named += " (serial " + printable_text(*serial) + ")";
    return named;
}

std::string journal_run_token()
{
    // Four 32-bit draws, each padded to eight hex digits, give 32 characters, which fit the
    // 40-byte buffer with the terminator. The padding keeps the length fixed: a draw of 255
    // becomes "000000ff".
    std::random_device entropy;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", entropy(), entropy(), entropy(), entropy());
    return text;
}

// Unit 7 gets the token followed by "-7". Keys differ within a run only while the caller gives
// each unit its own number.
std::string journal_unit_key(const std::string& token, int unit) { return token + "-" + std::to_string(unit); }

JournalFields journal_start_fields(const HidDeviceRecord& device, const std::vector<ImageFacts>& images,
                                   const std::optional<ReleaseFacts>& release, const std::string& station,
                                   const std::string& unit_key)
{
    // A device with no port name goes by its path, so that the message and HALVEX_PORT still
    // identify it.
    const std::string port = device.port.empty() ? device.path : device.port;
    // Priority 6 is syslog's info level. A missing serial gives an empty HALVEX_SERIAL but is left
    // out of the message.
    JournalFields fields = {
        {"MESSAGE_ID", std::string(JOURNAL_UNIT_STARTED)},
        {"MESSAGE", unit_named(port, device.serial) + ": started"},
        {"PRIORITY", "6"},
        {"SYSLOG_IDENTIFIER", "halvex-flash"},
        {"HALVEX_STATION", printable_text(station)},
        {"HALVEX_PORT", printable_text(port)},
        {"HALVEX_SERIAL", printable_text(device.serial.value_or(""))},
        {"HALVEX_UNIT", unit_key},
    };
    // The row's word goes into the field name, so "main" yields HALVEX_IMAGE_MAIN_FILE and
    // HALVEX_IMAGE_MAIN_SHA256; a row with no image adds no fields.
    for (const auto& image : images) {
        const std::string row = upper(std::string(row_json_name(image.row)));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_FILE", printable_text(image.path));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_SHA256", image.sha256);
    }
    add_release_fields(fields, release);
    return fields;
}

JournalFields journal_line_fields(const LineEvent& event, const std::string& station)
{
    std::string_view id;
    std::string message, priority;
    // Each kind that makes an entry must set id, message and priority here, because the common
    // fields below use them unchecked.
    switch (event.kind) {
        case LineEvent::Kind::line_stop:
            id = JOURNAL_LINE_STOPPED;
            message = "line stopped: " + std::to_string(event.count) +
                      " units failed in a row; no new units are taken. Check the fixture and the images, then "
                      "restart the station";
            priority = "3";  // err: the line waits for a person
            break;
        case LineEvent::Kind::port_set_aside:
            id = JOURNAL_PORT_SET_ASIDE;
            message = "port " + printable_text(event.port) + " set aside: its last " + std::to_string(event.count) +
                      " units failed; no unit on it is flashed until the station restarts. Check its cable and fixture";
            priority = "4";  // warning: the other ports go on
            break;
        case LineEvent::Kind::batch_complete:
            id = JOURNAL_BATCH_COMPLETE;
            message = "batch complete: " + std::to_string(event.count) + " units passed";
            priority = "5";  // notice
            break;
        case LineEvent::Kind::state:
        case LineEvent::Kind::not_told_apart:
            // The caller has to take an empty list as "no entry": it lacks even a MESSAGE.
            return {};
    }
    JournalFields fields = {
        {"MESSAGE_ID", std::string(id)},
        {"MESSAGE", message},
        {"PRIORITY", priority},
        {"SYSLOG_IDENTIFIER", "halvex-flash"},
        {"HALVEX_STATION", printable_text(station)},
    };
    if (!event.port.empty()) fields.emplace_back("HALVEX_PORT", printable_text(event.port));
    fields.emplace_back("HALVEX_WHY", std::string(line_reason_word(event.reason)));
    // The count means passed units for a batch and failures otherwise, so the field's name follows
    // the kind: a batch of 50 gives HALVEX_PASSED=50, a stop after 3 failures HALVEX_FAILURES=3.
    fields.emplace_back(event.kind == LineEvent::Kind::batch_complete ? "HALVEX_PASSED" : "HALVEX_FAILURES",
                        std::to_string(event.count));
    fields.emplace_back("HALVEX_TIME", rfc3339_utc(event.at));
    if (event.kind != LineEvent::Kind::batch_complete)
        fields.emplace_back("HALVEX_RECORD", line_record_line(event, station, 0));
    return fields;
}

JournalFields journal_fields(const UnitRecord& unit, const std::string& station, const std::string& unit_key)
{
    const bool completed = unit.completed();
    const std::string result = completed ? "completed" : "failed";
    // The outcome's word appears in brackets only on failure, as in "unit on port 1-1 (serial
    // HX0042): failed (...) in ...".
    std::string message = unit_named(unit.port, unit.serial) + ": " + result;
    if (!completed) message += " (" + std::string(outcome_word(unit.outcome)) + ")";
    message += " in " + seconds_text(unit.duration_ms);

    // HALVEX_REASON is present for both results and empty for a completed unit, unlike the stages'
    // reasons below, which are left out when there is none.
    JournalFields fields = {
        {"MESSAGE_ID", std::string(completed ? JOURNAL_UNIT_COMPLETED : JOURNAL_UNIT_FAILED)},
        {"MESSAGE", message},
        {"PRIORITY", completed ? "6" : "3"},  // info, or err
        {"SYSLOG_IDENTIFIER", "halvex-flash"},
        {"HALVEX_STATION", printable_text(station)},
        {"HALVEX_PORT", printable_text(unit.port)},
        {"HALVEX_SERIAL", printable_text(unit.serial.value_or(""))},
        {"HALVEX_RESULT", result},
        {"HALVEX_REASON", completed ? std::string() : std::string(outcome_word(unit.outcome))},
        {"HALVEX_DURATION_MS", std::to_string(unit.duration_ms)},
        {"HALVEX_START", rfc3339_utc(unit.start)},
        {"HALVEX_END", rfc3339_utc(unit.end)},
        {"HALVEX_UNIT", unit_key},
    };
    for (const auto& image : unit.images) {
        const std::string row = upper(std::string(row_json_name(image.row)));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_FILE", printable_text(image.path));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_BYTES", std::to_string(image.size));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_SHA256", image.sha256);
    }
    add_release_fields(fields, unit.release);
    // Fields are appended, never replaced: two stages on the same row would give two fields of the
    // same name, in the order of unit.stages.
    for (const auto& stage : unit.stages) {
        const std::string row = upper(std::string(row_json_name(stage.row)));
        fields.emplace_back("HALVEX_STAGE_" + row + "_OUTCOME", std::string(stage_state_word(stage.state)));
        if (stage.reason)
            fields.emplace_back("HALVEX_STAGE_" + row + "_REASON", std::string(outcome_word(*stage.reason)));
    }
    fields.emplace_back("HALVEX_RECORD", unit_record_line(unit));  // the whole --record line, for tools that want it
    return fields;
}
