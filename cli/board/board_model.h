// What the web board shows: the station's facts, given at its start, its counts since then, the
// line's state, and one tile per port with its unit's state in the station's words. Fed with a
// unit's life as halvex-flash's sinks hear it; each call says whether a viewer would now see
// something else, so that progress is thinned here, to the steps a person can see.
#pragma once

#include "cli/first_pass.h"
#include "cli/unit_sink.h"

#include "engine/run_events.h"
#include "outcomes/outcome.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct BoardRelease {
    std::string version;
    std::string key_name;
};

struct BoardPort {
    std::string port;
    std::string name;  // --port-name's; empty: the port is shown
};

struct BoardFacts {
    std::string station;
    std::vector<ImageFacts> images;
    std::optional<BoardRelease> release;  // shown in place of the images
    int batch_size = 0;                   // --batch's K; 0: none
    std::vector<BoardPort> ports;         // named on the command line, in that order
    std::string language = "en";          // the station's
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

enum class TileState { waiting, flashing, rebooting, passed, failed, set_aside };

struct Tile {
    BoardPort port;
    TileState state = TileState::waiting;
    bool has_unit = false;  // a unit has started on the port
    int stage = 0;
    int stages = 0;
    int percent = 0;
    long long seconds_left = 0;
    std::optional<std::string> serial = {};
    std::optional<Outcome> reason = {};
    std::string failure = {};  // failed: the reason in the station's words
    std::string why = {};      // set aside: why, in the station's words
    std::chrono::steady_clock::time_point unit_start = {};
    long long duration_ms = 0;  // an ended unit's
};

struct BoardCounts {
    long long units = 0;
    long long passed = 0;
    long long failed = 0;
    long long first_passes = 0;
    long long first_passes_passed = 0;
};

// What a viewer sees at one moment: a copy, made under the owner's lock and worded outside it.
struct BoardView {
    const BoardFacts* facts = nullptr;
    std::vector<Tile> tiles;
    BoardCounts counts;
    LineState line = LineState::running;
    std::string line_why;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point now;
};

// Not thread-safe: the board's sink locks it.
class BoardModel {
public:
    explicit BoardModel(BoardFacts facts, std::chrono::steady_clock::time_point now);

    // Each: whether what a viewer sees has changed. `now` from a monotonic clock.
    bool unit_started(UnitId unit, const HidDeviceRecord& device, std::chrono::steady_clock::time_point now);
    bool stage_started(UnitId unit, const StageInfo& stage);
    bool progress(UnitId unit, const Progress& progress);
    bool status(UnitId unit, const Status& status);
    bool stage_retried(UnitId unit, const StageInfo& next);
    bool unit_finished(UnitId unit, const UnitEnd& end);
    bool line_event(const LineEvent& event);

    BoardView view(std::chrono::steady_clock::time_point now) const;
    const BoardFacts& facts() const { return board_facts; }

private:
    Tile* tile_of(UnitId unit);
    Tile& tile_on(const std::string& port);

    BoardFacts board_facts;
    std::chrono::steady_clock::time_point started;
    std::vector<Tile> tiles;
    std::map<UnitId, std::size_t> units;  // running units' tiles; a unit is let go at its end
    BoardCounts counts;
    FirstPasses first_passes;
    LineState line = LineState::running;
    std::string line_why;
};

// A tile's state in the station's words: "Flashing stage 1 of 3: 45 %".
std::string tile_words(const Tile& tile, const std::string& language);
std::string_view tile_state_word(TileState state);

// The view as /state.json and the event stream give it (docs/json-events.md).
nlohmann::json board_state_json(const BoardView& view);
// The page's own texts in the station's language, by key.
nlohmann::json board_page_texts(const std::string& language);
