// Data-phase throughput through the real hidapi library and kernel HID stack (run in the
// end-to-end virtual machine against the device emulator): a bare loop that writes the same
// 65-byte reports and reads the same acknowledgements with no protocol logic, then the engine's
// own stage on the same 1 MiB image. Prints both and their ratio.
#include <clock.h>
#include <hid_iap.h>
#include <trace.h>
#include <update_run.h>

#include <hidapi.h>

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

double accepted_at = 0;
double complete_at = 0;
FILE* trace_file = nullptr;

void timing_sink(std::string_view line)
{
    // The engine's trace still costs what it costs on a console: formatted and written out.
    std::fwrite(line.data(), 1, line.size(), trace_file);
    std::fputc('\n', trace_file);
    if (line == "MCU accepted update start") accepted_at = now_seconds();
    if (line.starts_with("Firmware transfer complete")) complete_at = now_seconds();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    const std::string path = argv[1];
    std::vector<std::uint8_t> image;
    std::string error;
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
    if (!wait_for_hid_iap_reappear(nullptr, 30)) return 3;
    auto target = find_hid_iap_device();
    hid_device* device = target ? hid_open_path(target->path.c_str()) : nullptr;
    if (!device) return 3;
    std::uint8_t reply[64];
    hid_write(device, start.data(), start.size());
    hid_read_timeout(device, reply, sizeof reply, 5000);
    const double bare_begin = now_seconds();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        hid_write(device, reports[i].data(), reports[i].size());
        if (i % REPORTS_PER_FRAME == REPORTS_PER_FRAME - 1) hid_read_timeout(device, reply, sizeof reply, 5000);
    }
    const double bare_seconds = now_seconds() - bare_begin;
    hid_close(device);

    if (!wait_for_hid_iap_reappear(nullptr, 30)) return 3;
    const bool ok = updatefw(path, 0);
    const double engine_seconds = complete_at - accepted_at;
    set_trace_sink(nullptr);
    std::fclose(trace_file);

    const double kib = static_cast<double>(image.size()) / 1024;
    std::printf("THROUGHPUT frames=%u bare=%.1f KiB/s engine=%.1f KiB/s ratio=%.3f stage=%s\n", total + 1,
                kib / bare_seconds, kib / engine_seconds, bare_seconds / engine_seconds, ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
