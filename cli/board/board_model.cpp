/*
 * Keeps the live picture of a station and turns it into JSON. Events about a unit find their tile
 * through a map from unit to tile index, filled when the unit starts and cleared when it ends;
 * each handler changes the tile or the counts and returns whether the picture changed. A view
 * copies that picture with the time it was taken, and the JSON is built from the view alone, with
 * rates and elapsed times worked out then. The order matters: stage, progress and status events
 * for a unit that has not started, or has ended, change nothing.
 */
#include "cli/board/board_model.h"

#include "cli/report.h"
#include "cli/rows.h"

#include "engine/utf8_text.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <algorithm>

namespace {

using Json = nlohmann::json;

long long milliseconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    // Never negative: a start later than the end gives 0, so no elapsed time or rate falls below
    // zero.
    return std::max<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count(), 0);
}

bool running(TileState state) { return state == TileState::flashing || state == TileState::rebooting; }

std::string file_name(const std::string& path)
{
    // Only the last part of the path is shown, so the station's directories stay out of the JSON.
    return printable_text(os::utf8_from_path(os::path_from_utf8(path).filename()));
}

// The texts the page shows of its own, beside what the state gives it.
constexpr std::string_view PAGE_TEXT_KEYS[] = {
    "board_station_gone",     "board_connecting",     "board_units",     "board_count_passed", "board_count_failed",
    "board_first_pass_yield", "board_units_per_hour", "board_batch",     "board_running",      "board_stopping",
    "board_stopped",          "board_sound_on",       "board_sound_off", "board_release",
};

}  // namespace

BoardModel::BoardModel(BoardFacts facts, std::chrono::steady_clock::time_point now)
    : board_facts(std::move(facts)), started(now)
{
    // Named ports get their tiles first and in the order given, so a tile's index is fixed from
    // here on; tiles are added later but never removed.
    for (const auto& port : board_facts.ports) tiles.push_back({port});
}

// Null for a unit that has not started or has ended. The pointer goes into the vector of tiles, so
// it must not be kept across a call that may add one.
Tile* BoardModel::tile_of(UnitId unit)
{
    const auto found = units.find(unit);
    return found == units.end() ? nullptr : &tiles[found->second];
}

Tile& BoardModel::tile_on(const std::string& port)
{
    const auto found = std::find_if(tiles.begin(), tiles.end(), [&](const Tile& t) { return t.port.port == port; });
    if (found != tiles.end()) return *found;
    // A port no one named: shown as it comes, after the named ones, so that no tile moves.
    tiles.push_back({{port, ""}});
    // Adding may move the whole vector, which ends earlier references to tiles; the map of units
    // holds indexes, and they stay right.
    return tiles.back();
}

bool BoardModel::unit_started(UnitId unit, const HidDeviceRecord& device, std::chrono::steady_clock::time_point now)
{
    // A device that reports no port gets a tile under its path instead, so it still has a place on
    // the board.
    Tile& tile = tile_on(device.port.empty() ? device.path : device.port);
    // The distance from the first tile is the index: the third tile gives 2.
    units[unit] = static_cast<std::size_t>(&tile - tiles.data());
    // The port and its name are carried over while all else is reset, so the last unit's serial,
    // failure and duration do not show under the new one.
    const BoardPort port = tile.port;
    tile = {port};
    tile.state = TileState::flashing;
    tile.has_unit = true;
    // Its first stage is about to start: the images are the station's.
    tile.stage = 1;
    // Stands in until the first stage event brings its own total.
    tile.stages = static_cast<int>(board_facts.images.size());
    tile.serial = device.serial;
    tile.unit_start = now;
    return true;
}

bool BoardModel::stage_started(UnitId unit, const StageInfo& stage)
{
    Tile* tile = tile_of(unit);
    if (!tile) return false;
    // Also brings a tile back from rebooting when the next stage begins, with the percentage
    // starting again from 0.
    tile->state = TileState::flashing;
    tile->stage = stage.stage;
    tile->stages = stage.stages;
    tile->percent = 0;
    return true;
}

bool BoardModel::progress(UnitId unit, const Progress& progress)
{
    Tile* tile = tile_of(unit);
    if (!tile) return false;
    // The whole percent is what gets compared: if two frames both come to 45, the second returns
    // false. The state is compared too, so the first progress after a reboot counts as a change
    // even at the same percent.
    const int percent = percent_sent(progress);
    // Thinned to what the words show: a frame acknowledged within the same percent changes nothing.
    if (tile->state == TileState::flashing && tile->percent == percent) return false;
    tile->state = TileState::flashing;
    tile->percent = percent;
    return true;
}

bool BoardModel::status(UnitId unit, const Status& status)
{
    Tile* tile = tile_of(unit);
    // Waiting for a device to reconnect is the one status that shows on a tile; others leave it as
    // it is.
    if (!tile || status.key != "wait_reconnect") return false;
    long long remaining = 0;
    for (const auto& arg : status.args)
        if (arg.name == "remaining") remaining = arg.value;
    // A repeated status with the same time left is no change, so the tile moves only when the
    // countdown does. Without a "remaining" argument the time left is 0.
    if (tile->state == TileState::rebooting && tile->seconds_left == remaining) return false;
    tile->state = TileState::rebooting;
    tile->seconds_left = remaining;
    return true;
}

// A retry looks like a fresh start of the stage it names: flashing, at 0 percent.
bool BoardModel::stage_retried(UnitId unit, const StageInfo& next) { return stage_started(unit, next); }

bool BoardModel::unit_finished(UnitId unit, const UnitEnd& end)
{
    const UnitRecord& record = end.record;
    // The counts come before the search for a tile, so a unit that ended without ever starting
    // here is still counted.
    counts.units++;
    (record.completed() ? counts.passed : counts.failed)++;
    // The yield has its own pair of counts, because a unit that is not on its first pass adds to
    // the units but not to the yield.
    if (const auto pass = first_passes.take(record); pass != FirstPasses::Pass::not_first) {
        counts.first_passes++;
        if (pass == FirstPasses::Pass::passed) counts.first_passes_passed++;
    }
    Tile* tile = tile_of(unit);
    if (!tile) return true;  // the counts changed all the same
    // From here on, late events for this unit find no tile and cannot overwrite its result. The
    // tile itself stays, showing the result until another unit starts on the port.
    units.erase(unit);
    tile->serial = record.serial;
    tile->duration_ms = record.duration_ms;
    if (record.completed()) {
        tile->state = TileState::passed;
        return true;
    }
    tile->state = TileState::failed;
    tile->reason = record.outcome;
    const std::string& language = board_facts.language;
    // A unit told without the stage that failed (one abandoned) has its outcome's words, where they
    // need nothing the record lacks, or else its outcome's word.
    tile->failure = failure_message(end.failure.value_or(StageResult{record.outcome}), language);
    // A brace left in the message means a placeholder had no value to fill it, and the plain
    // outcome word is shown instead.
    if (tile->failure.find('{') != std::string::npos) tile->failure = outcome_word(record.outcome);
    return true;
}

bool BoardModel::line_event(const LineEvent& event)
{
    switch (event.kind) {
        case LineEvent::Kind::port_set_aside: {
            // The tile is created if the port has none yet. Only its state and reason change, so
            // the details of an earlier unit remain.
            Tile& tile = tile_on(event.port);
            tile.state = TileState::set_aside;
            tile.why = event.why;
            return true;
        }
        case LineEvent::Kind::state:
            line = event.state;
            line_why = event.why;
            return true;
        case LineEvent::Kind::not_told_apart:
        case LineEvent::Kind::line_stop:
        case LineEvent::Kind::batch_complete:
            break;  // the line's state, which follows a rule's decision, is what the board shows
    }
    // The kinds that break out above leave the picture as it was.
    return false;
}

BoardView BoardModel::view(std::chrono::steady_clock::time_point now) const
{
    // The facts go by pointer, so a view must not outlive its model; the handlers never change
    // them. Everything else is a copy.
    return {&board_facts, tiles, counts, line, line_why, started, now};
}

std::string_view tile_state_word(TileState state)
{
    switch (state) {
        case TileState::waiting:
            return "waiting";
        case TileState::flashing:
            return "flashing";
        case TileState::rebooting:
            return "rebooting";
        case TileState::passed:
            return "passed";
        case TileState::failed:
            return "failed";
        case TileState::set_aside:
            // Leaves the switch for the return below it, so that every path gives a word.
            break;
    }
    return "set_aside";
}

std::string tile_words(const Tile& tile, const std::string& language)
{
    switch (tile.state) {
        case TileState::waiting:
            return cli_t_in(language, "board_waiting");
        case TileState::flashing:
            return cli_t_in(language, "board_flashing",
                            {{"current", tile.stage}, {"total", tile.stages}, {"percent", tile.percent}});
        case TileState::rebooting:
            return cli_t_in(language, "board_rebooting", {{"seconds", tile.seconds_left}});
        case TileState::passed:
            return cli_t_in(language, "board_passed");
        case TileState::failed:
            return cli_t_in(language, "board_failed", {{"reason", tile.failure}});
        case TileState::set_aside:
            break;
    }
    return cli_t_in(language, "board_set_aside");
}

Json board_state_json(const BoardView& view)
{
    const BoardFacts& facts = *view.facts;
    Json images = Json::array();
    for (const auto& image : facts.images)
        images.push_back(
            {{"firmware", row_json_name(image.row)}, {"file", file_name(image.path)}, {"sha256", image.sha256}});
    // Stays null when the images were named one by one, which tells the page to show the images.
    Json release = nullptr;
    // The key's name is its user's words, escaped as the station's name is.
    if (facts.release)
        release = {{"version", printable_text(facts.release->version)},
                   {"key", printable_text(facts.release->key_name)}};
    const Json station = {{"name", printable_text(facts.station)},
                          {"started", rfc3339_utc(facts.started)},
                          {"language", facts.language},
                          {"images", images},
                          {"release", release}};

    const BoardCounts& c = view.counts;
    Json yield = nullptr, rate = nullptr;
    // A fraction, not a percentage: 9 passed of 10 first passes gives 0.9. It stays null until
    // there is a first pass, which also avoids dividing by zero.
    if (c.first_passes > 0) yield = static_cast<double>(c.first_passes_passed) / static_cast<double>(c.first_passes);
    // Milliseconds over 3,600,000: after 30 minutes this is 0.5, so 40 finished units make a rate
    // of 80 an hour. The rate counts failed units too, and falls between units as time passes.
    const double hours = static_cast<double>(milliseconds_between(view.started, view.now)) / 3600e3;
    if (c.units > 0 && hours > 0) rate = static_cast<double>(c.units) / hours;
    Json ports = Json::array();
    long long running_units = 0;
    for (const auto& tile : view.tiles) {
        const bool unit_running = running(tile.state) && tile.has_unit;
        if (unit_running) running_units++;
        // Null says that a value does not apply, which a plain 0 could not: 0 percent is a real
        // reading while flashing.
        const auto number_or_null = [](bool shown, long long value) { return shown ? Json(value) : Json(nullptr); };
        Json elapsed = nullptr;
        // A running unit's time grows with each view, while an ended one shows the fixed duration
        // from its record.
        if (tile.has_unit) elapsed = unit_running ? milliseconds_between(tile.unit_start, view.now) : tile.duration_ms;
        ports.push_back({
            {"port", printable_text(tile.port.port)},
            {"name", printable_text(tile.port.name.empty() ? tile.port.port : tile.port.name)},
            {"state", tile_state_word(tile.state)},
            {"words", tile_words(tile, facts.language)},
            {"stage", number_or_null(tile.has_unit, tile.stage)},
            {"stages", number_or_null(tile.has_unit, tile.stages)},
            {"percent", number_or_null(tile.state == TileState::flashing, tile.percent)},
            {"seconds_left", number_or_null(tile.state == TileState::rebooting, tile.seconds_left)},
            {"serial", tile.serial ? Json(printable_text(*tile.serial)) : Json(nullptr)},
            {"reason",
             tile.reason && tile.state == TileState::failed ? Json(outcome_word(*tile.reason)) : Json(nullptr)},
            {"why", tile.state == TileState::set_aside ? tile.why
                    : tile.state == TileState::failed  ? tile.failure
                                                       : std::string()},
            {"elapsed_ms", elapsed},
        });
    }
    const Json counts = {{"units", c.units},
                         {"passed", c.passed},
                         {"failed", c.failed},
                         {"running", running_units},
                         {"first_passes", c.first_passes},
                         {"first_passes_passed", c.first_passes_passed},
                         {"first_pass_yield", yield},
                         {"units_per_hour", rate}};
    Json batch = nullptr;
    // Progress through the batch counts passed units alone, so a failed unit does not bring it
    // nearer its size.
    if (facts.batch_size > 0) batch = {{"size", facts.batch_size}, {"passed", c.passed}};
    return {{"station", station},
            {"line", {{"state", line_state_word(view.line)}, {"why", view.line_why}}},
            {"counts", counts},
            {"batch", batch},
            {"ports", ports}};
}

Json board_page_texts(const std::string& language)
{
    Json texts = Json::object();
    // Drops the six characters of "board_", which every key in the list starts with: "board_units"
    // reaches the page as "units". A key added without that prefix would be cut wrongly.
    for (const auto key : PAGE_TEXT_KEYS) texts[std::string(key.substr(6))] = cli_t_in(language, key);
    return texts;
}
