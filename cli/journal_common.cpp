/*
 * Builds an ended unit's journal entry from a record that already holds its result and reasons as
 * text. The unit's own fields come first, then those of each image and each stage, and last the
 * whole record line.
 */
#include "cli/journal.h"

#include <cstdio>

namespace {

// "main" -> "MAIN": the row's part of a field name.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> journal_fields(const UnitRecord& unit, const std::string& station)
{
    // Only this exact word counts as success; with any other result the entry gets priority 3.
    const bool completed = unit.result == "completed";
    std::string message = "unit on port " + unit.port;
    if (unit.serial) message += " (serial " + *unit.serial + ")";
    message += ": " + unit.result;
    // The message shows a reason only for a unit that did not complete, but HALVEX_REASON below
    // carries whatever reason the record has.
    if (!completed && unit.reason) message += " (" + *unit.reason + ")";
    message += " in " + seconds_text(unit.duration_ms);

    std::vector<std::pair<std::string, std::string>> fields = {
        {"MESSAGE", message},
        {"PRIORITY", completed ? "6" : "3"},  // info, or err
        {"SYSLOG_IDENTIFIER", "halvex-flash"},
        {"HALVEX_STATION", station},
        {"HALVEX_PORT", unit.port},
        {"HALVEX_SERIAL", unit.serial.value_or("")},
        {"HALVEX_RESULT", unit.result},
        {"HALVEX_REASON", unit.reason.value_or("")},
        {"HALVEX_DURATION_MS", std::to_string(unit.duration_ms)},
        {"HALVEX_START", rfc3339_utc(unit.start)},
        {"HALVEX_END", rfc3339_utc(unit.end)},
    };
    for (const auto& image : unit.images) {
        // The row's value is the index into ROWS, so the table's order must match the row values,
        // here and for the stages below.
        const std::string row = upper(std::string(ROWS[static_cast<std::size_t>(image.row)].json_name));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_FILE", image.path);
        fields.emplace_back("HALVEX_IMAGE_" + row + "_BYTES", std::to_string(image.size));
        fields.emplace_back("HALVEX_IMAGE_" + row + "_SHA256", image.sha256);
    }
    for (const auto& stage : unit.stages) {
        const std::string row = upper(std::string(ROWS[static_cast<std::size_t>(stage.row)].json_name));
        fields.emplace_back("HALVEX_STAGE_" + row + "_OUTCOME", stage.outcome);
        // Without a reason the field is left out rather than written empty.
        if (stage.reason) fields.emplace_back("HALVEX_STAGE_" + row + "_REASON", *stage.reason);
    }
    fields.emplace_back("HALVEX_RECORD", unit_record_line(unit));  // the whole --record line, for tools that want it
    return fields;
}
