// A station of four test units behind a web board, paced by whoever drives it: the browser test
// of the board's page. It runs the real run service, in station mode, against the test device,
// and tells the board of each unit's life as halvex-flash does. Each unit stops at three points,
// until it is let go on, so that the page can be read in each state:
//   flashing1  its first image, at 40 % or just past it
//   rebooting  waiting for it after its first image
//   flashing2  its second image, at 45 % or just past it
// The units: 1-1 passes; 1-2 is pulled at the 16th block of its second image; 1-3 passes, its
// serial number is markup; 1-4 comes back as its application after its first image.
//
//   board_station_driver --board [ADDRESS:]PORT [--language CODE] [--batch K] [--units N]
// (--units: more healthy units on ports 1-5 on, for a look at a fuller board)
// Says on standard output "board http://ADDRESS:PORT/", "held PORT POINT [PERCENT]", "ended PORT OUTCOME"
// and "station ended"; takes "go PORT" (a port, or "all": on from the point it holds at, or will
// next), "aside PORT WHY" and "line running|stopping|stopped WHY" (the line's events, as the
// station's rules will tell them) and "quit" on standard input. The board stays up after the station's end, until
// "quit" or the end of the input.
#include "tests/board/forwarding_client.h"
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/board/board.h"
#include "cli/report.h"
#include "engine/sha256.h"
#include "engine/trace.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

std::vector<std::string> ports_of(int count)
{
    std::vector<std::string> ports;
    for (int i = 1; i <= count; ++i) ports.push_back("1-" + std::to_string(i));
    return ports;
}
const std::string MARKUP_SERIAL = "<img src=x onerror=\"document.title='run'\">";
constexpr std::size_t FRAME_BYTES = 2035;  // the image bytes a frame carries

std::mutex out_mutex;
void say(const std::string& line)
{
    std::lock_guard hold(out_mutex);
    std::cout << line << std::endl;
}

// The points each unit stops at, and how far each unit has been let go.
class Pacing {
public:
    explicit Pacing(std::vector<std::string> ports) : ports(std::move(ports)) {}
    void let_go(const std::string& port)
    {
        {
            std::lock_guard hold(mutex);
            for (const auto& p : ports)
                if (port == "all" || port == p) allowed[p]++;
        }
        changed.notify_all();
    }
    // Waits at the unit's next point until it is let go past it.
    void stop_at(const std::string& port, const std::string& point)
    {
        std::unique_lock hold(mutex);
        const int number = ++reached[port];
        say("held " + port + " " + point);
        changed.wait(hold, [&] { return allowed[port] >= number; });
    }

private:
    const std::vector<std::string> ports;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> reached;
    std::map<std::string, int> allowed;
};

class PacedClient : public ForwardingClient {
public:
    PacedClient(UnitSink& sink, Pacing& pacing) : ForwardingClient(sink), pacing(pacing) {}

    void status(UnitId unit, const Status& status) override
    {
        ForwardingClient::status(unit, status);
        if (status.key != "wait_reconnect") return;
        {
            std::lock_guard hold(mutex);
            if (std::exchange(rebooting_seen[unit], true)) return;
        }
        pacing.stop_at(port_of(unit), "rebooting");
    }
    void stage_started(UnitId unit, const StageInfo& stage, std::uint64_t bytes) override
    {
        ForwardingClient::stage_started(unit, stage, bytes);
        std::lock_guard hold(mutex);
        stage_of[unit] = stage.stage;
    }
    void progress(UnitId unit, const Progress& progress) override
    {
        ForwardingClient::progress(unit, progress);
        int stage = 0;
        {
            std::lock_guard hold(mutex);
            stage = stage_of[unit];
        }
        // Once a stage, at the first acknowledgement that takes it to its point.
        const int percent = percent_sent(progress);
        const int point = stage == 1 ? 40 : 45;
        {
            std::lock_guard hold(mutex);
            if (percent < point || std::exchange(held_in[unit], stage) == stage) return;
        }
        pacing.stop_at(port_of(unit), "flashing" + std::to_string(stage) + " " + std::to_string(percent));
    }
    void unit_finished(UnitId unit, const UnitEnd& end) override
    {
        ForwardingClient::unit_finished(unit, end);
        say("ended " + end.record.port + " " + std::string(outcome_word(end.record.outcome)));
    }

private:
    Pacing& pacing;
    std::mutex mutex;
    std::map<UnitId, int> stage_of;
    std::map<UnitId, bool> rebooting_seen;
    std::map<UnitId, int> held_in;  // the stage a unit last stopped in
};

int usage()
{
    std::cerr << "usage: board_station_driver --board [ADDRESS:]PORT [--language CODE] [--batch K] [--units N]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<BoardAddress> address;
    std::string language = "en";
    int units = 4;
    int batch = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--board")
            address = parse_board_address(argv[i + 1]);
        else if (option == "--language")
            language = argv[i + 1];
        else if (option == "--batch")
            batch = std::atoi(argv[i + 1]);
        else if (option == "--units")
            units = std::clamp(std::atoi(argv[i + 1]), 4, 48);
        else
            return usage();
    }
    if (!address) return usage();
    set_current_language(language);
    // The units' trace on standard error, so that standard output holds the driver's lines alone.
    set_trace_sink([](std::string_view line) { std::cerr << line << '\n'; });

    fake_hid::reset();
    fake_hid::install_virtual_clock();
    ServiceRequest request;
    request.mode = ServiceMode::station;
    request.watch_devices = fake_hid::watch_devices;
    const std::size_t sizes[] = {10 * FRAME_BYTES, 20 * FRAME_BYTES};
    const char* names[] = {"main_v2.4.bin", "ui_v2.4.bin"};
    for (int row = 0; row < 2; ++row) {
        const auto bytes = pattern_image(sizes[row], 40 + row);
        request.files[row] = write_temp_image(bytes, names[row]);
        request.images[row] = std::make_shared<const std::vector<std::uint8_t>>(bytes);
        request.facts.push_back({row, request.files[row], bytes.size(), sha256_hex(bytes)});
    }
    const std::vector<std::string> ports = ports_of(units);
    request.ports = ports;
    for (const auto& port : ports) {
        const std::string serial =
            port == "1-3" ? MARKUP_SERIAL : "HX-" + std::string(4 - (port.size() - 2), '0') + port.substr(2);
        fake_hid::DeviceScript script = fake_hid::unit_on_port(port, std::wstring(serial.begin(), serial.end()));
        if (port == "1-2") script.vanish_at_block = 15;
        if (port == "1-4") script.reboots_until_application = 1;
        fake_hid::add_device(script);
    }

    BoardFacts facts;
    facts.station = "line 7";
    facts.images = request.facts;
    facts.language = language;
    facts.batch_size = batch;
    for (std::size_t i = 0; i < ports.size(); ++i) facts.ports.push_back({ports[i], "Slot " + std::to_string(i + 1)});
    Board board(facts);
    std::string why;
    if (!board.start(*address, why)) {
        std::cerr << why << "\n";
        return 2;
    }
    say("board http://" + board_address_text(board.address()) + "/");

    Pacing pacing(ports);
    PacedClient client(board.sink(), pacing);
    ServiceInbox inbox;
    std::thread station([&] {
        run_service(request, client, inbox);
        say("station ended");
    });
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "quit") break;
        if (command.starts_with("go ")) pacing.let_go(command.substr(3));
        if (command.starts_with("aside ")) {
            const std::string rest = command.substr(6);
            const auto space = rest.find(' ');
            board.sink().line_event({LineEvent::Kind::port_set_aside, LineState::running, rest.substr(0, space),
                                     space == std::string::npos ? "" : rest.substr(space + 1),
                                     std::chrono::system_clock::now()});
        }
        if (command.starts_with("line ")) {
            const std::string rest = command.substr(5);
            const auto space = rest.find(' ');
            const std::string state = rest.substr(0, space);
            board.sink().line_event({LineEvent::Kind::state,
                                     state == "stopped"    ? LineState::stopped
                                     : state == "stopping" ? LineState::stopping
                                                           : LineState::running,
                                     "", space == std::string::npos ? "" : rest.substr(space + 1),
                                     std::chrono::system_clock::now()});
        }
    }
    board.stop();
    say("board stopped");
    // Units held mid-run are left where they stand, as a station that is stopped leaves them.
    std::fflush(stdout);
    std::_Exit(0);
}
