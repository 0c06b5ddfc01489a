// What an update run reports, typed: its statuses as catalogue keys with their values, how each
// stage ended and why, how the run ended, and a unit's record. The programs word these: the
// window through the update run's status texts, halvex-flash in its own texts and its JSON.
#pragma once

#include "outcomes/outcome.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int ROW_COUNT = 3;  // main, UI and voice firmware, in stage order

// The catalogue key of each file row's name, in stage order.
inline constexpr std::array<std::string_view, ROW_COUNT> ROW_KEYS = {"main_firmware", "ui_firmware", "voice_firmware"};

// A status: a catalogue key and the whole numbers for its placeholders.
struct StatusArg {
    std::string_view name;
    long long value = 0;
};
struct Status {
    std::string_view key;
    std::vector<StatusArg> args;
};

// How a stage ended: the device took the whole image (`completed`), or why it did not.
struct StageResult {
    Outcome outcome = Outcome::completed;
    std::uint32_t block = 0;  // device_lost and write_failed: the block being sent
    std::uint32_t total = 0;  // and that image's `total`
    std::string detail = {};  // the error's description, for the trace and messages; may be empty
    ImageProblem file_problem = ImageProblem::none;  // file_unreadable: what was wrong with the file
    std::string node = {};  // the node the stage first opened the device at; empty: none opened
};

// One stage of a run.
struct StageInfo {
    int stage = 0;   // from 1
    int stages = 0;  // in this run
    int row = 0;
    std::string path;
    int attempt = 1;  // from 1; more when a failed stage is tried again
};

// How a run ended: `completed`, `nothing_selected`, or the outcome of the stage (or wait) that
// failed; `failed` when an error escaped a stage. Every stage it formed, in order, with its
// result, or none when it was never attempted.
struct RunResult {
    Outcome outcome = Outcome::failed;
    std::vector<StageInfo> stages;                    // each with the attempt its result comes from
    std::vector<std::optional<StageResult>> results;  // one per stage
    int retries = 0;                                  // failed stages tried again

    bool completed() const { return outcome == Outcome::completed; }
    // The result of the stage that made the run fail, when there is one.
    const StageResult* failing_stage() const;
};

// An image as halvex-flash read it, before the first stage.
struct ImageFacts {
    int row = 0;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex
};

// Progress of the stage being flashed: frames acknowledged and the image bytes they carry.
struct Progress {
    std::uint32_t frames_sent = 0;
    std::uint32_t frames = 0;  // `total` + 1
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes = 0;
};

// How far a stage is, as halvex-flash says it: the share of its frames acknowledged, 0 to 100.
inline int percent_sent(const Progress& progress)
{
    return progress.frames > 0 ? static_cast<int>(100LL * progress.frames_sent / progress.frames) : 0;
}

// How one named image's stage ended, for a unit's record.
enum class StageState { complete, failed, not_run };
struct StageEnd {
    int row = 0;
    std::string path;
    StageState state = StageState::not_run;
    std::optional<Outcome> reason = std::nullopt;  // when failed
    // A stage that failed while its image was being sent: the block (from 0) and the image's `total`.
    std::optional<std::uint32_t> block = std::nullopt;
    std::uint32_t total = 0;
    int attempt = 0;  // the attempt it ended on, from 1; 0 when it was never attempted
};

// The signed release a unit was flashed from (halvex-flash --release), as its record names it.
struct ReleaseFacts {
    std::string version;
    std::string manifest_sha256;  // 64 lowercase hex digits
    std::string key;              // the name of the key that signed it: its user's words, to be escaped
    std::string key_id;           // 16 hex digits, as minisign prints it
};

// One unit's update, start to end: what --record appends, the journal keeps and a station's
// summary counts.
struct UnitRecord {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::string port;  // its USB port, or its node when it has none
    std::optional<std::string> serial;
    std::vector<ImageFacts> images;
    std::vector<StageEnd> stages;
    Outcome outcome = Outcome::failed;  // completed, or why it failed
    long long duration_ms = 0;
    int attempts = 1;  // 1, and one more for each failed stage tried again
    // Set by halvex-flash as it writes the record: the station's name, how many units' lines could
    // not be written into the record file since the line before this one, and the release its
    // images came from (none: images named one by one).
    std::string station;
    long long records_lost_before = 0;
    std::optional<ReleaseFacts> release;

    bool completed() const { return outcome == Outcome::completed; }
};
