// Data-phase throughput through the real hidapi library and kernel HID stack (run in the
// end-to-end virtual machine against the device emulator): a bare loop that writes the same
// 65-byte reports and reads the same acknowledgements with no protocol logic, then the engine's
// own stage on the same 1 MiB image. Prints both and their ratio.
#include "engine/clock.h"
#include "engine/hid_iap.h"
#include "engine/image_file.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <hidapi.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr int ROUNDS = 9;  // the emulator is started for 2 x ROUNDS stages
double accepted_at = 0;
double complete_at = 0;
double accepted_cpu = 0;
double complete_cpu = 0;

// CPU time of this process (the emulator runs in its own), kernel time of the HID calls included.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Round {
    double seconds = -1;
    double cpu = -1;
};
FILE* trace_file = nullptr;

void timing_sink(std::string_view line)
{
    // The engine's trace still costs what it costs on a console: formatted and written out.
    std::fwrite(line.data(), 1, line.size(), trace_file);
    std::fputc('\n', trace_file);
    if (line == "MCU accepted update start") {
        accepted_at = now_seconds();
        accepted_cpu = cpu_seconds();
    }
    if (line.starts_with("Firmware transfer complete")) {
        complete_at = now_seconds();
        complete_cpu = cpu_seconds();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::string path = argv[1];
    std::vector<std::uint8_t> image;
    std::error_code error;
    if (!FiletoBinary(path, image, error)) return 2;
    const std::uint32_t total = block_total(image.size());

    // Everything the bare loop sends, built before the clock starts.
    std::vector<Report> reports;
    SendBuffer buf{};
    build_start_frame(buf, total);
    const Report start = start_report(buf);
    for (std::uint32_t j = 0; j <= total; ++j) {
        build_data_frame(buf, image, total, j);
        for (std::size_t r = 0; r < REPORTS_PER_FRAME; ++r) frame_report(buf, r, reports.emplace_back());
    }

    trace_file = std::fopen("/tmp/bench-trace.log", "w");
    set_trace_sink(timing_sink);

    // Each round starts on a freshly rebooted device: after a stage the emulator stays on the bus
    // a moment longer, so wait for it to leave before waiting for it to come back.
    bool first_round = true;
    auto device_rebooted = [&]() {
        if (!first_round) {
            const double give_up = now_seconds() + 10;
            while (find_hid_iap_device() && now_seconds() < give_up) sleep_seconds(0.01);
        }
        first_round = false;
        return wait_for_hid_iap_reappear(nullptr, 30);
    };
    // The bare loop: the same reports and acknowledgement reads, no protocol logic.
    auto bare_round = [&]() -> Round {
        if (!device_rebooted()) return {};
        auto target = find_hid_iap_device();
        hid_device* device = target ? hid_open_path(target->path.c_str()) : nullptr;
        if (!device) return {};
        std::uint8_t reply[64];
        hid_write(device, start.data(), start.size());
        hid_read_timeout(device, reply, sizeof reply, 5000);
        const double begin = now_seconds();
        const double begin_cpu = cpu_seconds();
        bool failed = false;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            failed |= hid_write(device, reports[i].data(), reports[i].size()) < 0;
            if (i % REPORTS_PER_FRAME == REPORTS_PER_FRAME - 1)
                failed |= hid_read_timeout(device, reply, sizeof reply, 5000) <= 0;
        }
        const Round round{now_seconds() - begin, cpu_seconds() - begin_cpu};
        hid_close(device);
        return failed ? Round{} : round;
    };
    // The engine's own stage, timed from the accepted start to the last acknowledgement.
    auto engine_round = [&]() -> Round {
        if (!device_rebooted() || !updatefw(path, 0, {})) return {};
        return {complete_at - accepted_at, complete_cpu - accepted_cpu};
    };
    // Paired rounds, each pair in turn led by one side, so that neither profits from going
    // first; the emulated machine drifts, so each pair gives a ratio of its own.
    std::vector<double> bare_times, engine_times, bare_cpu, engine_cpu, ratios;
    bool ok = true;
    for (int round = 0; round < ROUNDS; ++round) {
        Round bare, engine;
        if (round % 2 == 0) {
            bare = bare_round();
            engine = engine_round();
        } else {
            engine = engine_round();
            bare = bare_round();
        }
        std::printf("ROUND %d bare=%.3f s (cpu %.3f s) engine=%.3f s (cpu %.3f s)\n", round + 1, bare.seconds, bare.cpu,
                    engine.seconds, engine.cpu);
        ok = ok && bare.seconds > 0 && engine.seconds > 0;
        bare_times.push_back(bare.seconds);
        engine_times.push_back(engine.seconds);
        bare_cpu.push_back(bare.cpu);
        engine_cpu.push_back(engine.cpu);
        ratios.push_back(bare.seconds / engine.seconds);
    }
    // Medians: software emulation makes single rounds noisy.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double bare_seconds = median(bare_times);
    const double engine_seconds = median(engine_times);
    set_trace_sink(nullptr);
    std::fclose(trace_file);

    const double kib = static_cast<double>(image.size()) / 1024;
    std::printf(
        "THROUGHPUT frames=%u bare=%.1f KiB/s engine=%.1f KiB/s ratio=%.3f (median of %d paired rounds) stage=%s\n",
        total + 1, kib / bare_seconds, kib / engine_seconds, median(ratios), ROUNDS, ok ? "ok" : "FAILED");
    const double frames = total + 1.0;
    std::printf("THROUGHPUT cpu per frame: bare=%.3f ms engine=%.3f ms\n", median(bare_cpu) / frames * 1000,
                median(engine_cpu) / frames * 1000);
    return ok ? 0 : 1;
}
