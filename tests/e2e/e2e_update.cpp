// An update run through the real hidapi library, for the end-to-end harness:
//   e2e-update ROW0 ROW1 ROW2      (a path per row, "-" for none)
// Prints every status as "STATUS: <key>[ <name>=<value>...]", every stage's end as
// "STAGE <n> <outcome word>", then "RESULT final=<last status key> reason=<word or -> hidraw_fds=<n>",
// where n counts the hidraw devices this process still has open.
#include "outcomes/outcome_table.h"
#include "engine/hid_iap.h"
#include "os/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex status_mutex;
std::string last_status;

int open_hidraw_fds()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = readdir(dir)) {
        char link[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link).starts_with("/dev/hidraw")) count++;
    }
    closedir(dir);
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: e2e-update ROW0 ROW1 ROW2\n");
        return 2;
    }
    os::ignore_file_signals();  // as the updater does: a closed pipe must not end a transfer
    RunContext run;
    run.observer.status = [](const Status& status) {
        std::lock_guard lock(status_mutex);
        last_status = status.key;
        std::string line = "STATUS: " + last_status;
        for (const auto& arg : status.args) line += " " + std::string(arg.name) + "=" + std::to_string(arg.value);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    run.observer.stage_finished = [](const StageInfo& stage, const StageResult& result) {
        std::lock_guard lock(status_mutex);
        std::printf("STAGE %d %s\n", stage.stage, std::string(outcome_word(result.outcome)).c_str());
        std::fflush(stdout);
    };
    FileList files;
    std::array<int, 3> ticks{};
    for (int row = 0; row < 3; ++row) {
        if (std::string(argv[row + 1]) == "-") continue;
        files[row] = argv[row + 1];
        ticks[row] = 1;
    }
    UpdateWorkers workers;
    shaolu(workers, ticks, files, run);
    while (!wait_for_run(workers, std::chrono::hours(1))) {
    }
    flush_trace(std::chrono::seconds(5));
    const auto result = last_run_result(workers);
    const std::string reason = result && !result->completed() ? std::string(outcome_word(result->outcome)) : "-";
    std::printf("RESULT final=%s reason=%s hidraw_fds=%d\n", last_status.c_str(), reason.c_str(), open_hidraw_fds());
    return 0;
}
