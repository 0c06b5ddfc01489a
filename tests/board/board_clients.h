// Viewers of the web board for its tests and its benchmark: one that reads the event stream as
// the page does, and a bare connection, for requests no client library sends and for a viewer that
// reads nothing. On loopback alone; every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Waits up to `most` for `done`, looking every few milliseconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds most = std::chrono::milliseconds(5000));

// A viewer's stream, read on a thread of its own into text the test looks at.
class StreamReader {
public:
    StreamReader(const std::string& host, int port);
    // Waits for its thread, which ends at the stream's next event or heartbeat once told to leave.
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // What has come, its last megabyte at most, and how many bytes in all.
    std::string seen();
    std::size_t bytes();
    // Closes the stream at its next event or heartbeat.
    void leave();
    bool has_ended();
    // Whether `part` has come, waiting up to `most` for it.
    bool saw(const std::string& part, std::chrono::milliseconds most = std::chrono::milliseconds(5000));

private:
    std::mutex mutex;
    std::string text;
    std::size_t received = 0;
    bool quit = false;
    bool ended = false;
    std::thread reader;
};

// A bare TCP connection to 127.0.0.1.
class RawConnection {
public:
    // `receive_buffer`: the connection's receive buffer, in bytes; 0: the system's.
    explicit RawConnection(int port, int receive_buffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send_text(const std::string& text);
    // One response, whole as its length says, or what came until the board closed the connection
    // or 3 seconds passed.
    std::string answer();
    // Whether the board has begun to answer, within 3 seconds; what came is left unread.
    bool answered();

    bool connected = false;

private:
    std::uintptr_t socket_;
};

// A port of 127.0.0.1 that was free a moment ago, for a board a test names before it starts.
int free_loopback_port();

// A header's value in a raw response's head; empty when it has none.
std::string header_in(const std::string& response, const std::string& name);
