// Whether the web board's viewers slow a station: halvex-flash itself (flash_main --station
// --board) over 4 test units, flashing with no viewer and with 20, one of which never reads its
// stream; rounds of each, taken in turn, in one run. The units run on the test device's virtual
// clock, so that a round is all computing, where viewers would show the most: on real units the
// station mostly waits for USB. A station's time runs from its first unit's start to its last
// unit's end, as halvex-flash tells them; the viewers connect while the first start is held, once
// the board has said where it serves. Prints the figures; asserts nothing.
#include "tests/board/board_clients.h"
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/flash.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ROUNDS = 7;
constexpr int VIEWERS = 20;
constexpr int UNITS = 4;
constexpr std::size_t IMAGE_BYTES = 6000 * 2035;  // 6000 frames an image, three images a unit
using Clock = std::chrono::steady_clock;

// Told of the units' lives after halvex-flash's own sinks: holds the first unit's start until it
// is let go, and times the station from then to its last unit's end.
class StationClock : public UnitSink {
public:
    void unit_started(UnitId, const HidDeviceRecord&) override
    {
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return let_go; });
        if (!began) began = Clock::now();
    }
    void unit_finished(UnitId, const UnitEnd&) override
    {
        std::lock_guard hold(mutex);
        if (++finished == UNITS) ended = Clock::now();
        changed.notify_all();
    }
    void go()
    {
        std::lock_guard hold(mutex);
        let_go = true;
        changed.notify_all();
    }
    // The station's seconds, once its last unit has ended (within a minute).
    double seconds()
    {
        std::unique_lock hold(mutex);
        changed.wait_for(hold, std::chrono::minutes(1), [&] { return ended.has_value(); });
        return ended && began ? std::chrono::duration<double>(*ended - *began).count() : -1;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
    int finished = 0;
    std::optional<Clock::time_point> began, ended;
};

// halvex-flash's JSON lines, read from its standard output on a thread of their own: where its
// board serves.
class Output {
public:
    Output()
    {
        int ends[2];
        if (::pipe(ends) != 0) std::perror("board_bench: pipe");
        read_end = ends[0];
        write_end = ends[1];
        reader = std::thread([this] {
            std::string text;
            char buffer[65536];
            for (ssize_t got; (got = ::read(read_end, buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
                    if (text.compare(0, 17, "{\"event\":\"board\",") == 0) {
                        std::lock_guard hold(mutex);
                        port =
                            std::stoi(nlohmann::json::parse(text.substr(0, end))["address"].get<std::string>().substr(
                                10));  // "127.0.0.1:PORT"
                        said.notify_all();
                    }
            }
        });
    }
    ~Output()
    {
        ::close(write_end);
        reader.join();
        ::close(read_end);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int fd() const { return write_end; }
    int board_port()
    {
        std::unique_lock hold(mutex);
        said.wait_for(hold, std::chrono::seconds(10), [&] { return port > 0; });
        return port;
    }

private:
    int read_end = -1, write_end = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable said;
    int port = 0;
};

struct Round {
    double seconds = 0;
    std::size_t streamed = 0;  // bytes the reading viewers took
    bool silent_connected = false;
};

Round station(const std::vector<std::string>& images, int viewers)
{
    fake_hid::reset();
    for (int i = 1; i <= UNITS; ++i) {
        const std::string port = "1-" + std::to_string(i);
        auto script = fake_hid::unit_on_port(port, L"BENCH-" + std::wstring(port.begin(), port.end()));
        script.keep_received = false;
        fake_hid::add_device(script);
    }
    StationClock clock;
    Output output;
    FlashIo io;
    io.console.out_fd = output.fd();
    io.console.err_fd = 2;
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.watch_devices = fake_hid::watch_devices;
    io.watcher = &clock;
    std::vector<std::string> arguments = {"--station",      "--json", "--board", "127.0.0.1:0",
                                          "--station-name", "bench",  "--port",  "1-1,1-2,1-3,1-4"};
    const char* rows[] = {"--main", "--ui", "--voice"};
    for (std::size_t row = 0; row < images.size(); ++row) arguments.insert(arguments.end(), {rows[row], images[row]});
    std::thread run([&] { flash_main(arguments, io); });

    Round round;
    const int port = output.board_port();
    // 19 viewers that read, and one that never does, with a receive buffer of 4 kB.
    std::unique_ptr<RawConnection> silent;
    std::vector<std::unique_ptr<StreamReader>> readers;
    if (viewers > 0 && port > 0) {
        silent = std::make_unique<RawConnection>(port, 4096);
        silent->send_text("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        round.silent_connected = silent->answered();
        for (int i = 1; i < viewers; ++i) readers.push_back(std::make_unique<StreamReader>("127.0.0.1", port));
        for (const auto& reader : readers) reader->saw("event: hello");
    }
    clock.go();
    round.seconds = clock.seconds();
    for (const auto& reader : readers) {
        round.streamed += reader->bytes();
        reader->leave();
    }
    silent.reset();  // so that the board's end waits for no one
    run.join();
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    fake_hid::install_virtual_clock();
    std::vector<std::string> images;
    for (int row = 0; row < 3; ++row)
        images.push_back(
            write_temp_image(pattern_image(IMAGE_BYTES, 70 + row), "bench" + std::to_string(row) + ".bin"));

    station(images, 0);  // warm-up: page caches, the pool's threads
    std::vector<double> alone, watched;
    std::size_t streamed = 0;
    int silent_held = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        alone.push_back(station(images, 0).seconds);
        const Round with = station(images, VIEWERS);
        watched.push_back(with.seconds);
        streamed += with.streamed;
        silent_held += with.silent_connected ? 1 : 0;
    }

    const double a = median(alone), w = median(watched);
    std::printf(
        "board_bench: halvex-flash --station --board, 4 units, 3 images of %zu bytes each, %d rounds each way\n",
        IMAGE_BYTES, ROUNDS);
    std::printf("  no viewer:                      median %.3f s a station (min %.3f, max %.3f)\n", a,
                *std::min_element(alone.begin(), alone.end()), *std::max_element(alone.begin(), alone.end()));
    std::printf("  %d viewers, one never reading:  median %.3f s a station (min %.3f, max %.3f)\n", VIEWERS, w,
                *std::min_element(watched.begin(), watched.end()), *std::max_element(watched.begin(), watched.end()));
    std::printf("  ratio, with viewers to without: %.3f (goal: 1, within the rounds' spread)\n", w / a);
    std::printf("  streamed to the reading viewers: %.1f MB; the silent viewer connected in %d of %d rounds\n",
                static_cast<double>(streamed) / 1e6, silent_held, ROUNDS);
    return 0;
}
