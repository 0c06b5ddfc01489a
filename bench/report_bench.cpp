// halvex-flash --report over 100,000 records, as a line's month of four fixtures makes them: the
// lines read and parsed, and the figures made, beside the goal of well under a second.
#include "cli/report/line_report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// One record line of the shape a station writes: three images, three stages.
std::string record_line(int i)
{
    const int minute = i / 60 % 60, hour = i / 3600 % 24, second = i % 60;
    const bool failed = i % 37 == 0;
    char line[1200];
    std::snprintf(
        line, sizeof line,
        R"({"start":"2026-12-%02dT%02d:%02d:%02d.000Z","end":"2026-12-%02dT%02d:%02d:%02d.900Z","port":"%d-1",)"
        R"("serial":"HX%06d","images":[{"firmware":"main","file":"/srv/firmware/main.bin","bytes":61050,)"
        R"("sha256":"5a3c00000000000000000000000000000000000000000000000000000000e1"},{"firmware":"ui",)"
        R"("file":"/srv/firmware/ui.bin","bytes":40000,"sha256":"6b4d00000000000000000000000000000000000000000000000000000000f2"},)"
        R"({"firmware":"voice","file":"/srv/firmware/voice.bin","bytes":4070,"sha256":"7c5e000000000000000000000000000000000000000000000000000000000003"}],)"
        R"("stages":[{"firmware":"main","file":"/srv/firmware/main.bin","outcome":"complete","attempt":1},)"
        R"({"firmware":"ui","file":"/srv/firmware/ui.bin","outcome":"%s","attempt":1},)"
        R"({"firmware":"voice","file":"/srv/firmware/voice.bin","outcome":"%s"}],"result":"%s","reason":%s,)"
        R"("duration_ms":%d,"attempts":1,"station":"line1"})",
        1 + i / 86400 % 28, hour, minute, second, 1 + i / 86400 % 28, hour, minute, second, 1 + i % 4,
        i % 99991 /* a few serial numbers come back */, failed ? "failed" : "complete", failed ? "not_run" : "complete",
        failed ? "failed" : "completed", failed ? R"("device_lost")" : "null", 14000 + i % 900);
    return line;
}

void BM_ReportOn100kRecords(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < 100000; ++i) text += record_line(i) + "\n";
    for (auto _ : state) {
        std::istringstream in(text);
        ReportInput input;
        input.files = {"units.jsonl"};
        read_report_lines(in, 0, input);
        finish_report_input(input);
        const LineReport report = make_line_report(input);
        benchmark::DoNotOptimize(line_report_text(report, input));
        if (report.units != 100000) state.SkipWithError("records lost in the reading");
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["goal_ms"] = 1000;
}
BENCHMARK(BM_ReportOn100kRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
