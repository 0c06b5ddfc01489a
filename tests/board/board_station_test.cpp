// halvex-flash's own board, on every system it runs on: flash_main --station --board against the
// test devices, where halvex-flash says it serves, what the board shows as the line's rules act,
// and nothing listening once the station has ended.
#include "tests/board/board_clients.h"
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"

#include "cli/flash.h"

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;

std::vector<Json> json_lines(const std::string& text)
{
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// Asks the board for what it shows as the line's state changes, on the station's own thread:
// the board has heard of the change before this watcher does.
class BoardWatcher : public UnitSink {
public:
    explicit BoardWatcher(int port) : port(port) {}

    void line_event(const LineEvent& event) override
    {
        if (event.kind != LineEvent::Kind::state) return;
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(3);
        client.set_read_timeout(3);
        const auto answer = client.Get("/state.json");
        std::lock_guard hold(mutex);
        if (answer && answer->status == 200) states.push_back(Json::parse(answer->body));
    }

    std::mutex mutex;
    std::vector<Json> states;

private:
    const int port;
};

TEST(BoardOfTheStation, ShowsTheLinesRulesAsTheyActAndGoesWithTheStation)
{
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"P1"));
    auto refusing = fake_hid::unit_on_port("2-1", L"P2");
    refusing.start_replies = {fake_hid::StartReply::WrongCommand};
    fake_hid::add_device(refusing);
    const std::string image = write_temp_image(pattern_image(3000, 5), "station-board.bin");

    // The output is read once the run is over: a read meanwhile would move the file's offset.
    CaptureFile out("stdout"), err("stderr");
    const int port = free_loopback_port();
    BoardWatcher watcher(port);
    FlashIo io;
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    io.watch_devices = fake_hid::watch_devices;
    io.watcher = &watcher;
    const std::vector<std::string> arguments = {"--station",
                                                "--json",
                                                "--board",
                                                std::to_string(port),
                                                "--port",
                                                "1-1,2-1",
                                                "--port-name",
                                                "1-1=Slot 1, left;2-1=Slot 2",
                                                "--stop-after-failures",
                                                "1",
                                                "--set-aside-port",
                                                "1",
                                                "--main",
                                                image};
    EXPECT_EQ(flash_main(arguments, io), 9) << err.text();

    // Said before anything was flashed: the board's address, on loopback unless told otherwise.
    const auto lines = json_lines(out.text());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1]["event"], "image");
    EXPECT_EQ(lines[2]["event"], "board");
    EXPECT_EQ(lines[2]["address"], "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(lines[2]["url"], "http://127.0.0.1:" + std::to_string(port) + "/");

    // As the line stopped: the failed port set aside, why and what to do, the slots' names.
    std::lock_guard hold(watcher.mutex);
    ASSERT_FALSE(watcher.states.empty()) << "the board never answered";
    const Json& state = watcher.states.front();
    EXPECT_NE(state["line"]["state"], "running");
    EXPECT_EQ(state["line"]["why"], "1 failures in a row: check the fixture and the images, then restart the station");
    ASSERT_EQ(state["ports"].size(), 2u);
    EXPECT_EQ(state["ports"][0]["name"], "Slot 1, left");
    EXPECT_EQ(state["ports"][1]["name"], "Slot 2");
    EXPECT_EQ(state["ports"][1]["state"], "set_aside");
    EXPECT_EQ(state["counts"]["failed"], 1);
    EXPECT_EQ(watcher.states.back()["line"]["state"], "stopped");

    // The station has ended, and so has its board: nothing listens there any more.
    RawConnection after(port);
    EXPECT_FALSE(after.connected);
}

}  // namespace
