// The web board's HTTP side, on loopback alone: where it listens, what it answers and with which
// headers, what it refuses, its event stream, and a viewer that never reads. Every wait here is
// bounded in time and every loop in count.
#include "tests/board/board_clients.h"

#include "cli/board/board.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <arpa/inet.h>  // htonl, for the kernel's table of sockets
#endif

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Quick paces, so that a test sees in a second what a station shows in several.
BoardTuning quick()
{
    // The waits in these tests rest on these paces: the 5 seconds eventually allows by default
    // hold 25 heartbeats and five write timeouts. Slower values here need longer waits there.
    BoardTuning tuning;
    tuning.publish_interval = 10ms;
    tuning.heartbeat = 200ms;
    tuning.write_timeout = std::chrono::seconds(1);
    return tuning;
}

// A station with one image, hence the "stage 1 of 1" that the tests look for, and with ports
// "1-1", "1-2" and so on, which unit_on must name to match.
BoardFacts facts_of(int ports, std::size_t name_length = 6)
{
    BoardFacts facts;
    facts.station = "line 7";
    facts.images = {{0, "main.bin", 100, std::string(64, 'a')}};
    for (int i = 1; i <= ports; ++i) {
        std::string name = "Slot " + std::to_string(i);
        // Pads with dots and never cuts: "Slot 1" has six characters and stays as it is by
        // default, "Slot 10" keeps its seven, and a name_length of 300 fills either up to 300.
        name.resize(std::max(name.size(), name_length), '.');
        facts.ports.push_back({"1-" + std::to_string(i), name});
    }
    return facts;
}

// Path and serial are both derived from the port, so a test can tell which unit it sees: port
// "1-1" gives the serial "HX-1-1".
HidDeviceRecord unit_on(const std::string& port)
{
    HidDeviceRecord device;
    device.path = "/dev/hidraw-" + port;
    device.port = port;
    device.serial = "HX-" + port;
    return device;
}

// Compared as a whole string, so even a reordered directive fails the tests. A deliberate change
// to the board's policy has to be made here too.
const std::string POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Gives each test a board of its own with two ports and no units, listening on a port the system
// picks, so that tests do not meet on a fixed one.
class BoardHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test goes on with
        // port 0.
        ASSERT_TRUE(board.start({"127.0.0.1", 0}, why)) << why;
        // The board was asked for port 0; only its address after the start tells the real one.
        port = board.address().port;
    }

    // A fresh client for each call, with both waits bounded so that a board that hangs fails the
    // test and does not stall it.
    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(3);
        c.set_read_timeout(3);
        return c;
    }

    Board board{facts_of(2), quick()};
    int port = 0;
};

TEST(BoardAddressText, ParsesWhatBoardNames)
{
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    };
    // The rows walk the edges: a port alone takes the loopback host, 0 and 65535 are the ends of
    // the range, 65536 is just past it, and a port with leading zeros is refused though its number
    // would fit.
    const Case cases[] = {
        {"8470", "127.0.0.1", 8470},
        {"0.0.0.0:8470", "0.0.0.0", 8470},
        {"192.0.2.7:80", "192.0.2.7", 80},
        {"[::1]:8470", "::1", 8470},
        {"[::]:65535", "::", 65535},
        {"localhost:1", "localhost", 1},
        {"", nullptr, 0},
        {"0", "127.0.0.1", 0},  // any free port, which the station says
        {"65536", nullptr, 0},
        {"84a0", nullptr, 0},
        {"-1", nullptr, 0},
        {":8470", nullptr, 0},
        {"host:", nullptr, 0},
        {"::1:8470", nullptr, 0},  // IPv6 goes in brackets
        {"[::1]8470", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"[]:8470", nullptr, 0},
        {"[127.0.0.1]:8470", nullptr, 0},  // brackets are for IPv6
        {"127.0.0.1:008470", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = parse_board_address(c.text);
        if (!c.host) {
            EXPECT_FALSE(address.has_value());
            // A refused text has no address to look into, so the checks below are passed over.
            continue;
        }
        // Must be fatal, as the next lines dereference the optional.
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    // The way back to text: the parsed host has lost its brackets and must get them again, and a
    // bare port comes out with the host it was given by default.
    EXPECT_EQ(board_address_text(*parse_board_address("[::1]:8470")), "[::1]:8470");
    EXPECT_EQ(board_address_text(*parse_board_address("8470")), "127.0.0.1:8470");
}

TEST(BoardListening, BindsLoopbackUnlessToldOtherwise)
{
    // The number is parsed only to get the default host; the port is then replaced, so the test
    // does not depend on 8470 being free.
    BoardAddress address = *parse_board_address("8470");
    address.port = 0;  // a free one, beside whatever runs here
    Board board(facts_of(1), quick());
    std::string why;
    ASSERT_TRUE(board.start(address, why)) << why;
    EXPECT_EQ(board.address().host, "127.0.0.1");
#ifdef __linux__
    // The kernel's own word: a socket that listens on 127.0.0.1 at that port, and none elsewhere.
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%08X:%04X", htonl(INADDR_LOOPBACK), board.address().port);
    // Collects the local address of each listening socket (state 0A) with that port, each followed
    // by a space. The table's heading line drops out by itself, since its fourth word is no state.
    const auto listening = [&](const char* table, const std::string& port_suffix) {
        std::ifstream file(table);
        std::string line, found;
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.ends_with(port_suffix)) found += local + " ";
        }
        return found;
    };
    char port_suffix[8];
    std::snprintf(port_suffix, sizeof port_suffix, ":%04X", board.address().port);
    // Equality, not a search: a second listener on the same port at another IPv4 address would
    // lengthen the string and fail. The tcp6 check below does the same for IPv6, where a socket on
    // all addresses would show.
    EXPECT_EQ(listening("/proc/net/tcp", port_suffix), std::string(wanted) + " ");
    EXPECT_EQ(listening("/proc/net/tcp6", port_suffix), "");
#endif
}

TEST(BoardListening, AnAddressThatCannotBeBoundIsRefusedWithWhy)
{
    Board first(facts_of(1), quick());
    std::string why;
    ASSERT_TRUE(first.start({"127.0.0.1", 0}, why)) << why;
    // The first board holds this port until the test ends, which is what makes the second one's
    // bind fail.
    const int taken = first.address().port;

    Board second(facts_of(1), quick());
    EXPECT_FALSE(second.start({"127.0.0.1", taken}, why));
    // Only the board's own words are compared; the reason after the last colon comes from the
    // system and differs between platforms.
    EXPECT_NE(why.find("the web board cannot listen on 127.0.0.1:" + std::to_string(taken) + ": "), std::string::npos)
        << why;
    // The first goes on serving.
    httplib::Client c("127.0.0.1", taken);
    c.set_read_timeout(3);
    const auto res = c.Get("/state.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST(BoardListening, ServesIPv6LoopbackInBrackets)
{
    Board board(facts_of(1), quick());
    std::string why;
    BoardAddress address = *parse_board_address("[::1]:8470");
    address.port = 0;
    // A machine without IPv6 loopback is no failure of the board, so the test is skipped there,
    // with the reason shown.
    if (!board.start(address, why)) GTEST_SKIP() << "no IPv6 loopback here: " << why;
    // Checks the host alone, as the port was picked by the system.
    EXPECT_EQ(board_address_text(board.address()).substr(0, 5), "[::1]");
    httplib::Client c("::1", board.address().port);
    c.set_connection_timeout(3);
    c.set_read_timeout(3);
    const auto res = c.Get("/state.json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(Json::parse(res->body)["station"]["name"], "line 7");
}

TEST_F(BoardHttp, AnswersGetAndHeadWithTheHeadersOfEveryResponse)
{
    struct Case {
        const char* path;
        int status;
        const char* type;  // the start of its Content-Type
        const char* holds;
    };
    const Case cases[] = {
        {"/", 200, "text/html", "<main id=\"tiles\">"},
        {"/board.js", 200, "text/javascript", "new EventSource('/events')"},
        {"/board.css", 200, "text/css", ".tile"},
        {"/favicon.svg", 200, "image/svg+xml", "<svg"},
        {"/state.json", 200, "application/json", "\"station\""},
        {"/state.json?x=1", 200, "application/json", "\"ports\""},
        {"/nothing-here", 404, "text/plain", "Nothing here."},
        {"/../etc/passwd", 404, "text/plain", ""},
    };
    auto c = client();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        // Each path is asked both ways, because HEAD must give the same status and headers as GET,
        // and differ only in having no body.
        for (const bool head : {false, true}) {
            const auto res = head ? c.Head(test.path) : c.Get(test.path);
            // Fatal, because a request that got no response leaves nothing to dereference below.
            ASSERT_TRUE(res) << (head ? "HEAD" : "GET");
            EXPECT_EQ(res->status, test.status);
            EXPECT_EQ(res->get_header_value("Content-Security-Policy"), POLICY);
            EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
            EXPECT_TRUE(res->get_header_value("Content-Type").starts_with(test.type))
                << res->get_header_value("Content-Type");
            if (head) {
                EXPECT_EQ(res->body, "");
            } else {
                EXPECT_NE(res->body.find(test.holds), std::string::npos);
            }
        }
    }
    // The fixture's two ports are both listed though no unit was ever seen on them.
    const Json state = Json::parse(c.Get("/state.json")->body);
    EXPECT_EQ(state["ports"].size(), 2u);
    EXPECT_EQ(state["ports"][0]["words"], "Waiting for a unit");
}

TEST_F(BoardHttp, RefusesEveryOtherMethodWith405AndDoesNothing)
{
    // Beside the usual methods stand made-up ones and "get": method names are case-sensitive in
    // HTTP, so the lower-case one is not GET.
    const char* methods[] = {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "PRI", "BREW", "get"};
    for (const char* method : methods) {
        for (const char* path : {"/", "/state.json", "/events"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            RawConnection raw(port);
            ASSERT_TRUE(raw.connected);
            // Written by hand, since a client library would not send such methods. The
            // Content-Length of 5 matches "hello", so the request is complete and the board has no
            // reason to wait for more.
            raw.send_text(std::string(method) + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            const std::string answer = raw.answer();
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 405 ")) << answer.substr(0, 40);
            EXPECT_EQ(header_in(answer, "allow"), "GET, HEAD");
            EXPECT_EQ(header_in(answer, "content-security-policy"), POLICY);
            EXPECT_EQ(header_in(answer, "x-content-type-options"), "nosniff");
        }
    }
    // After 30 refused requests, ten methods on three paths, the station still counts no unit.
    EXPECT_EQ(Json::parse(client().Get("/state.json")->body)["counts"]["units"], 0);
}

// A page from elsewhere whose name is made to resolve to loopback (DNS rebinding) asks by its own
// name: a board on loopback answers requests that name loopback alone.
TEST_F(BoardHttp, OnLoopbackItAnswersRequestsAddressedToLoopbackAlone)
{
    const std::string port_text = std::to_string(port);
    struct Case {
        std::string host;
        int status;
    };
    // The Host may come with or without its port, and any 127.x.x.x address counts as loopback.
    // "localhost.example" and "127.0.0.1.example" begin like loopback names, so a check that
    // compares only the beginning would wrongly let them in.
    const Case cases[] = {
        {"127.0.0.1:" + port_text, 200}, {"127.0.0.1", 200},          {"localhost:" + port_text, 200},
        {"127.7.7.7:" + port_text, 200}, {"[::1]:" + port_text, 200}, {"board.example:" + port_text, 421},
        {"localhost.example", 421},      {"127.0.0.1.example", 421},  {"", 421},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected);
        // An empty host leaves the whole Host line out, so that row tests a request without the
        // header, not one with an empty value.
        raw.send_text("GET /state.json HTTP/1.1\r\n" + (c.host.empty() ? "" : "Host: " + c.host + "\r\n") +
                      "Connection: close\r\n\r\n");
        const std::string answer = raw.answer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer.substr(0, 40);
        EXPECT_EQ(header_in(answer, "content-security-policy"), POLICY);
        // Works both ways: the state must be in the answer to an accepted request and must not
        // slip into the body of a 421.
        EXPECT_EQ(answer.find("\"station\"") != std::string::npos, c.status == 200);
    }
}

TEST_F(BoardHttp, ARequestItCannotReadIsRefusedWithTheSameHeaders)
{
    // One request without a version, one with a version that does not exist, and one whose method
    // is made of control bytes.
    for (const char* request : {"GET /\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", "\x01\x02 / HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        RawConnection raw(port);
        ASSERT_TRUE(raw.connected);
        raw.send_text(request);
        const std::string answer = raw.answer();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer.substr(0, 40);
        EXPECT_EQ(header_in(answer, "content-security-policy"), POLICY);
        EXPECT_EQ(header_in(answer, "x-content-type-options"), "nosniff");
    }
}

TEST_F(BoardHttp, TheStreamSaysHelloTheStateEachChangeAHeartbeatAndGone)
{
    {
        // HEAD gets the stream's headers and ends at once. That it leaves no viewer behind shows
        // below, where viewers() counts the reader alone.
        const auto head = client().Head("/events");
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->get_header_value("Content-Type"), "text/event-stream");
        EXPECT_EQ(head->body, "");
        EXPECT_EQ(head->get_header_value("Content-Security-Policy"), POLICY);
    }
    StreamReader viewer("127.0.0.1", port);
    // The state follows the hello, so once its start has come the hello is whole and can be
    // checked.
    ASSERT_TRUE(viewer.saw("event: state\ndata: "));
    const std::string first = viewer.seen();
    EXPECT_TRUE(first.starts_with("retry: 1000\nevent: hello\ndata: {\"texts\":{")) << first.substr(0, 80);
    EXPECT_NE(first.find("\"station_gone\":\"Station gone\""), std::string::npos);
    EXPECT_NE(first.find("Waiting for a unit"), std::string::npos);
    EXPECT_EQ(board.viewers(), 1);

    // The port number 1 is the first of the fixture's ports, "1-1", whose serial is looked for in
    // the state below.
    board.sink().unit_started(1, unit_on("1-1"));
    EXPECT_TRUE(viewer.saw("Flashing stage 1 of 1: 0 %"));
    EXPECT_TRUE(viewer.saw("event: heartbeat\ndata: {}\n\n"));
    // Each state is the whole of /state.json, on one line.
    const std::string text = viewer.seen();
    // Takes the newest state, as older ones may lack the serial. The prefix is 19 characters long:
    // 12 for "event: state", 1 for the line break and 6 for "data: ". The JSON runs from there to
    // the next line break, so a state split over several lines would not parse.
    const auto at = text.rfind("event: state\ndata: ");
    const auto line_end = text.find('\n', at + 19);
    const Json state = Json::parse(text.substr(at + 19, line_end - at - 19));
    EXPECT_EQ(state["ports"][0]["serial"], "HX-1-1");

    // What the station came to as it stopped, its last unit's end, reaches the viewer before
    // "gone", however soon after it the station stops.
    UnitEnd end;
    end.record.port = "1-1";
    end.record.outcome = Outcome::completed;
    board.sink().unit_finished(1, end);
    // Called right after the unit's end, with no wait between, so that the end may still be
    // unpublished when the stop comes.
    board.stop();
    EXPECT_TRUE(viewer.saw("event: gone\n"));
    const std::string last = viewer.seen();
    // If the words never came, rfind gives npos, the largest value, and this comparison fails as
    // well.
    EXPECT_LT(last.rfind("\"words\":\"Passed\""), last.rfind("event: gone\n"));
    EXPECT_NE(last.rfind("\"words\":\"Passed\""), std::string::npos);
    // The viewer was not told to leave, so the end it sees is not its own doing.
    EXPECT_TRUE(eventually([&] { return viewer.has_ended(); }));
}

TEST(BoardViewers, MoreViewersThanItServesAreAskedToComeBackLater)
{
    BoardTuning tuning = quick();
    // Small enough to fill with two readers.
    tuning.most_viewers = 2;
    Board board(facts_of(1), tuning);
    std::string why;
    ASSERT_TRUE(board.start({"127.0.0.1", 0}, why)) << why;
    const int port = board.address().port;
    StreamReader first("127.0.0.1", port), second("127.0.0.1", port);
    // The readers connect on threads of their own. Without this wait the third request could
    // arrive first and be given a place.
    ASSERT_TRUE(eventually([&] { return board.viewers() == 2; }));
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(3);
    const auto third = c.Get("/events");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, 503);
    EXPECT_EQ(third->get_header_value("Content-Security-Policy"), POLICY);
    // The page and the state are still answered.
    EXPECT_EQ(c.Get("/state.json")->status, 200);
}

// A viewer whose connection takes nothing holds its own buffers and no more: the sink's calls go
// on at once, another viewer sees every change to the last, and the board lets the silent one go.
TEST(BoardViewers, AViewerThatNeverReadsHoldsUpNeitherTheSinkNorOtherViewers)
{
    // 24 ports with long names: states of some 15 kB, which fill a connection's buffers quickly.
    Board board(facts_of(24, 300), quick());
    std::string why;
    ASSERT_TRUE(board.start({"127.0.0.1", 0}, why)) << why;
    const int port = board.address().port;

    // The small receive buffer makes the kernel take little on the viewer's behalf, so the board's
    // writes to it get stuck after fewer states.
    RawConnection silent(port, 4096);
    ASSERT_TRUE(silent.connected);
    silent.send_text("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Waits for the silent viewer to be counted before the reader joins, so that both are known to
    // be served when the changes begin.
    ASSERT_TRUE(eventually([&] { return board.viewers() == 1; }));
    StreamReader reader("127.0.0.1", port);
    ASSERT_TRUE(eventually([&] { return board.viewers() == 2; }));

    UnitSink& sink = board.sink();
    sink.unit_started(1, unit_on("1-1"));
    sink.stage_started(1, {1, 1, 0, "main.bin"}, 100);
    // 200 frames give two to a percent: frame 1 shows 0 %, frames 2 and 3 show 1 %, and frame 200
    // shows 100 %. That makes 101 different texts, each in a state of some 15 kB, about 1.5 MB
    // offered to the silent viewer.
    const std::uint32_t frames = 200;
    bool let_go = false;
    for (std::uint32_t sent = 1; sent <= frames; ++sent) {
        sink.progress(1, {sent, frames, sent * 2035ULL, frames * 2035ULL});
        // Each change seen before the next, so that the silent viewer is offered every one.
        const std::string words = "Flashing stage 1 of 1: " + std::to_string(100 * sent / frames) + " %";
        // Fatal, so that a reader that is held up ends the test after 3 seconds and not after 200
        // such waits.
        ASSERT_TRUE(reader.saw(words, 3000ms)) << words;
        // Remembers a drop seen at any frame, as the silent viewer may be let go long before the
        // last one.
        let_go = let_go || board.viewers() == 1;
    }
    EXPECT_TRUE(let_go || eventually([&] { return board.viewers() == 1; })) << "the silent viewer was never let go";
    // The count alone does not say which viewer went; this shows that it was not the reader.
    EXPECT_FALSE(reader.has_ended());
    UnitEnd end;
    end.record.port = "1-1";
    end.record.outcome = Outcome::completed;
    // Sent once the silent viewer is gone, to show that the sink and the remaining viewer still
    // work to the unit's end.
    sink.unit_finished(1, end);
    EXPECT_TRUE(reader.saw("\"words\":\"Passed\""));
}

}  // namespace
