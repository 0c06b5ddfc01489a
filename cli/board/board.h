// The web board (--board): a live page of a station, served over HTTP while it runs. It answers
// GET and HEAD alone, and changes nothing: "/" the page, "/state.json" what it shows as one JSON
// object, "/events" the same as Server-Sent Events, a state each time it changes and a heartbeat
// each second.
//
// The HTTP server is cpp-httplib, Debian's libcpp-httplib: every response it makes, its own
// refusals of requests it cannot parse among them, passes through one hook that gives it the
// headers of every response here, and its error handler turns a method it does not know into 405
// like the rest; libmicrohttpd's own error pages reach no such hook. It serves each connection on a
// thread of a pool, so that a viewer's stream waits for its own next state and blocks nobody else
// when its viewer reads nothing; and it builds for Windows from Debian's source with its own CMake,
// as hidapi does.
#pragma once

#include "cli/board/board_address.h"
#include "cli/board/board_model.h"
#include "cli/unit_sink.h"

#include <chrono>
#include <memory>
#include <string>

// How the board paces what it sends. The defaults are a station's; tests make them shorter.
struct BoardTuning {
    std::chrono::milliseconds publish_interval{100};  // at most 10 states a second to each viewer
    std::chrono::milliseconds heartbeat{1000};        // to a viewer that has been sent nothing for so long
    std::chrono::seconds write_timeout{5};            // a viewer that takes nothing for so long is let go
    int most_viewers = 32;                            // streams at once; more are answered 503
};

class Board {
public:
    explicit Board(BoardFacts facts, BoardTuning tuning = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // What halvex-flash tells of each unit's life and of the line's; valid until the board is gone.
    UnitSink& sink();

    // Binds `address` and serves it from threads of the board's own. False, with why in the
    // station's language, when the address cannot be bound; nothing is served then.
    bool start(const BoardAddress& address, std::string& why);
    // The address bound (with the port chosen, for port 0).
    BoardAddress address() const;
    // Tells every viewer that the station is gone, ends their streams and stops serving. Also
    // at destruction.
    void stop();

    // What /state.json answers now.
    std::string state_json() const;
    // Viewers whose streams are open.
    int viewers() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};
