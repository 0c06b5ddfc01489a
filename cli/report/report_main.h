// halvex-flash --report: how a line is doing, from the record files and journal exports named.
#pragma once

#include "cli/report/times.h"
#include "engine/run_service_client.h"

#include <optional>
#include <string>
#include <vector>

struct ReportRequest {
    std::vector<std::string> files;  // "-": standard input
    std::optional<TimePoint> since;  // units that started then or later
    std::optional<TimePoint> until;  // units that started before then
    bool json = false;
    bool csv = false;
    int out_fd = 1;  // where the report goes
    int err_fd = 2;  // where the lines skipped are named
};

// Reads the files and writes the report; its exit status. A stop signal from `signals` (none: no
// signal can come) ends the program at once, with no report: a FIFO may never end.
int report_main(const ReportRequest& request, ServiceInbox* signals);
