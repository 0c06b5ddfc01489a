/*
 * Gives a run its own new log file, named by its start time, and prunes the directory to the
 * newest KEPT_TRACE_LOGS. The name is the only record of age: creation writes a stamp and
 * collision number into it and pruning parses them back, so both formats must change together.
 * Pruning follows a successful creation, so the new file counts towards the limit.
 */
#include "engine/trace_log.h"

#include "engine/platform.h"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t STAMP_LENGTH = 19;  // YYYY-MM-DD_HH-MM-SS

// The start time and the collision number of a log's file name, or nothing for another file.
std::optional<std::pair<std::string, int>> log_name_key(const std::string& name)
{
    if (name.size() < STAMP_LENGTH + 4 || !name.ends_with(".log")) return std::nullopt;
    const std::string stamp = name.substr(0, STAMP_LENGTH);
    for (std::size_t i = 0; i < STAMP_LENGTH; ++i) {
        const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
        // A '0' here stands for any digit; the other values are separators that must match
        // exactly.
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? '_' : i == 13 || i == 16 ? '-' : '0';
        if (expected == '0' ? !digit : stamp[i] != expected) return std::nullopt;
    }
    const std::string rest = name.substr(STAMP_LENGTH, name.size() - STAMP_LENGTH - 4);
    // An unnumbered name counts as 1, so it sorts before the "-2" of the same second.
    if (rest.empty()) return std::pair{stamp, 1};
    // At most five digits follow the dash, so the number cannot overflow an int.
    if (rest.size() < 2 || rest[0] != '-' || rest.size() > 6) return std::nullopt;
    int number = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return std::pair{stamp, number};
}

void remove_old_logs(const fs::path& directory)
{
    std::error_code error;
    std::vector<std::pair<std::pair<std::string, int>, fs::path>> logs;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (!entry.is_regular_file(error)) continue;
        if (auto key = log_name_key(platform::utf8_from_path(entry.path().filename())))
            logs.emplace_back(*key, entry.path());
    }
    // Oldest first; numbers compare as ints, so "-10" comes after "-2".
    std::sort(logs.begin(), logs.end());
    // Adding on the left avoids unsigned wraparound with few logs; of 12, indexes 0 and 1 go.
    for (std::size_t i = 0; i + KEPT_TRACE_LOGS < logs.size(); ++i) fs::remove(logs[i].second, error);
}

}  // namespace

fs::path trace_log_directory()
{
    const fs::path state = platform::user_state_directory();
    if (state.empty()) return {};
    return state / "halvex-firmware-updater";
}

int create_trace_log(const fs::path& directory, std::time_t start, fs::path& created)
{
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return -1;
    const std::tm local = platform::local_time(start);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    for (int number = 1; number < 100; ++number) {
        const std::string name = std::string(stamp) + (number > 1 ? "-" + std::to_string(number) : "") + ".log";
        const int fd = platform::create_new_file(directory / name);
        if (fd >= 0) {
            created = directory / name;
            remove_old_logs(directory);
            return fd;
        }
        if (!fs::exists(directory / name, error)) return -1;  // not taken: the directory refuses it
    }
    // All 99 names for this second are taken.
    return -1;
}
