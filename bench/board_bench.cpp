// Whether the web board's viewers slow a station: a station of 4 test units, run by the real run
// service with a client that tells the board each unit's life, flashing with no viewer and with 20,
// one of which never reads its stream; rounds of each, taken in turn. The units run on the test
// device's virtual clock, so that a round is all computing, where viewers would show the most:
// on real units the station mostly waits for USB. Prints the figures; asserts nothing.
#include "tests/board/board_clients.h"
#include "tests/board/forwarding_client.h"
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/board/board.h"
#include "engine/sha256.h"
#include "engine/trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int ROUNDS = 7;
constexpr int VIEWERS = 20;
constexpr std::size_t IMAGE_BYTES = 6000 * 2035;  // 6000 frames an image, three images a unit

// The board's sink, timed: how long each call held the unit that made it.
class TimedSink : public UnitSink {
public:
    explicit TimedSink(UnitSink& inner) : inner(inner) {}

    void unit_started(UnitId unit, const HidDeviceRecord& device) override
    {
        timed([&] { inner.unit_started(unit, device); });
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        timed([&] { inner.stage_started(unit, stage, bytes); });
    }
    void progress(UnitId unit, const Progress& progress) override
    {
        timed([&] { inner.progress(unit, progress); });
    }
    void status(UnitId unit, const Status& status, const std::string& text) override
    {
        timed([&] { inner.status(unit, status, text); });
    }
    void stage_finished(UnitId unit, const StageInfo& stage, const StageResult& result) override
    {
        timed([&] { inner.stage_finished(unit, stage, result); });
    }
    void stage_retried(UnitId unit, const StageInfo& next, const StageResult& failed) override
    {
        timed([&] { inner.stage_retried(unit, next, failed); });
    }
    void unit_finished(UnitId unit, const UnitEnd& end) override
    {
        timed([&] { inner.unit_finished(unit, end); });
    }
    void line_event(const LineEvent& event) override
    {
        timed([&] { inner.line_event(event); });
    }

    struct Figures {
        long long calls = 0;
        double total_us = 0;
        double longest_us = 0;
    };
    Figures taken()
    {
        std::lock_guard hold(mutex);
        return std::exchange(figures, {});
    }

private:
    template <typename Call>
    void timed(Call call)
    {
        const auto began = std::chrono::steady_clock::now();
        call();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count();
        std::lock_guard hold(mutex);
        figures.calls++;
        figures.total_us += us;
        figures.longest_us = std::max(figures.longest_us, us);
    }

    UnitSink& inner;
    std::mutex mutex;
    Figures figures;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    set_trace_sink([](std::string_view) {});  // the units' trace is no part of what is measured
    fake_hid::install_virtual_clock();
    ServiceRequest request;
    request.mode = ServiceMode::station;
    request.watch_devices = fake_hid::watch_devices;
    for (int row = 0; row < 3; ++row) {
        const auto bytes = pattern_image(IMAGE_BYTES, 70 + row);
        request.files[row] = write_temp_image(bytes, "bench" + std::to_string(row) + ".bin");
        request.images[row] = std::make_shared<const std::vector<std::uint8_t>>(bytes);
        request.facts.push_back({row, request.files[row], bytes.size(), sha256_hex(bytes)});
    }
    const std::vector<std::string> ports = {"1-1", "1-2", "1-3", "1-4"};
    request.ports = ports;

    BoardFacts facts;
    facts.station = "bench";
    facts.images = request.facts;
    for (const auto& port : ports) facts.ports.push_back({port, "Slot " + port});
    Board board(facts);  // a station's pace: at most 10 states a second to each viewer
    std::string why;
    if (!board.start({"127.0.0.1", 0}, why)) {
        std::fprintf(stderr, "board_bench: %s\n", why.c_str());
        return 1;
    }
    const int port = board.address().port;
    TimedSink sink(board.sink());

    const auto station = [&] {
        fake_hid::reset();
        for (const auto& p : ports) {
            auto script = fake_hid::unit_on_port(p, L"BENCH-" + std::wstring(p.begin(), p.end()));
            script.keep_received = false;
            fake_hid::add_device(script);
        }
        ForwardingClient client(sink);
        ServiceInbox inbox;
        const auto began = std::chrono::steady_clock::now();
        run_service(request, client, inbox);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };

    station();  // warm-up: page caches, the pool's threads
    sink.taken();
    std::vector<double> alone, watched;
    TimedSink::Figures alone_calls, watched_calls;
    std::size_t streamed = 0;
    int silent_held = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        alone.push_back(station());
        const auto a = sink.taken();
        alone_calls.calls += a.calls;
        alone_calls.total_us += a.total_us;
        alone_calls.longest_us = std::max(alone_calls.longest_us, a.longest_us);

        // 19 viewers that read, and one that never does, with a receive buffer of 4 kB.
        RawConnection silent(port, 4096);
        silent.send_text("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::vector<std::unique_ptr<StreamReader>> readers;
        for (int i = 1; i < VIEWERS; ++i) readers.push_back(std::make_unique<StreamReader>("127.0.0.1", port));
        eventually([&] { return board.viewers() == VIEWERS; });
        silent_held += board.viewers() == VIEWERS ? 1 : 0;
        watched.push_back(station());
        const auto w = sink.taken();
        watched_calls.calls += w.calls;
        watched_calls.total_us += w.total_us;
        watched_calls.longest_us = std::max(watched_calls.longest_us, w.longest_us);
        for (const auto& reader : readers) {
            streamed += reader->bytes();
            reader->leave();
        }
        readers.clear();
        eventually([&] { return board.viewers() <= 1; });
    }
    board.stop();

    const double a = median(alone), w = median(watched);
    std::printf("board_bench: a station of 4 units, 3 images of %zu bytes each, %d rounds each way\n", IMAGE_BYTES,
                ROUNDS);
    std::printf("  no viewer:                      median %.3f s a station (min %.3f, max %.3f)\n", a,
                *std::min_element(alone.begin(), alone.end()), *std::max_element(alone.begin(), alone.end()));
    std::printf("  %d viewers, one never reading:  median %.3f s a station (min %.3f, max %.3f)\n", VIEWERS, w,
                *std::min_element(watched.begin(), watched.end()), *std::max_element(watched.begin(), watched.end()));
    std::printf("  ratio, with viewers to without: %.3f (goal: 1, within the rounds' spread)\n", w / a);
    std::printf("  the board's sink: %lld calls without viewers, mean %.2f us, longest %.1f us\n", alone_calls.calls,
                alone_calls.total_us / static_cast<double>(std::max(alone_calls.calls, 1LL)), alone_calls.longest_us);
    std::printf("                    %lld calls with viewers,    mean %.2f us, longest %.1f us\n", watched_calls.calls,
                watched_calls.total_us / static_cast<double>(std::max(watched_calls.calls, 1LL)),
                watched_calls.longest_us);
    std::printf("  streamed to the reading viewers: %.1f MB; the silent viewer connected in %d of %d rounds\n",
                static_cast<double>(streamed) / 1e6, silent_held, ROUNDS);
    return 0;
}
