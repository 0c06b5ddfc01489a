// Memory: resident size when idle and the peak during the transfer of a 64 MiB image through
// the engine to a zero-latency fake device (goal: peak <= idle + 1.1 x image).
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "engine/hid_iap.h"
#include "engine/trace.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

}  // namespace

int main()
{
    const std::size_t image_size = 64u << 20;
    const std::string path = write_temp_image(pattern_image(image_size));
    set_trace_sink([](std::string_view) {});
    fake_hid::install_virtual_clock();
    // A device that keeps nothing of what it receives, so the figure is the engine's alone.
    fake_hid::add_device({.keep_received = false});
    const long idle = status_kib("VmRSS:");
    // Reset the high-water mark to now, so the peak below is the transfer's own.
    std::ofstream("/proc/self/clear_refs") << "5";
    const bool ok = updatefw(path, 0, {});
    const long peak = status_kib("VmHWM:");
    const double image_kib = static_cast<double>(image_size) / 1024;
    std::printf("memory: idle %ld KiB, peak during a 64 MiB transfer %ld KiB, %s\n", idle, peak,
                ok ? "stage completed" : "stage FAILED");
    std::printf("memory: peak - idle = %.2f x image (goal <= 1.1)\n", static_cast<double>(peak - idle) / image_kib);
    return ok ? 0 : 1;
}
