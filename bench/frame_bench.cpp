// Host cost per frame: building a data frame with its checksum, and one whole data frame sent
// through the engine to a zero-latency fake device, beside the full-speed USB budget of a frame
// (32 reports at one 64-byte report per millisecond: 32 ms); and SHA-256 over an image, in MB/s.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "engine/hid_iap.h"
#include "engine/sha256.h"
#include "engine/trace.h"

#include <benchmark/benchmark.h>

namespace {

void BM_BuildDataFrame(benchmark::State& state)
{
    const auto image = pattern_image(2035 * 64);
    SendBuffer buf{};
    std::uint32_t j = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_data_frame(buf, image, 64, j));
        j = (j + 1) % 64;
        benchmark::ClobberMemory();
    }
    state.counters["us_per_frame"] =
        benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildDataFrame);

void BM_WholeStagePerFrame(benchmark::State& state)
{
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const std::string path = write_temp_image(pattern_image(frames * 2035 - 1));
    set_trace_sink([](std::string_view) {});
    fake_hid::install_virtual_clock();
    for (auto _ : state) {
        fake_hid::reset();
        fake_hid::add_device({.keep_received = false});
        if (!updatefw(path, 0, {})) state.SkipWithError("stage failed");
    }
    set_trace_sink(nullptr);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
    state.counters["us_per_frame"] =
        benchmark::Counter(static_cast<double>(frames) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["usb_budget_us_per_frame"] = 32000;
}
BENCHMARK(BM_WholeStagePerFrame)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Sha256Image(benchmark::State& state)
{
    const auto image = pattern_image(16 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(image));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
    state.counters["MB_hashed"] =
        benchmark::Counter(static_cast<double>(image.size()) * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Sha256Image)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
