/*
 * Plays the viewers that the board's tests need. StreamReader runs an HTTP client on its own
 * thread, which appends to a text under a mutex while the test's thread polls that text through
 * eventually. RawConnection sends the bytes it is given over a plain socket and reads the reply
 * under a receive timeout, and header_in picks a header out of such a reply.
 */
#include "tests/board/board_clients.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
// 1 MiB: what is left of a stream's text after a trim.
constexpr std::size_t KEPT_BYTES = 1 << 20;
}

// Looks before it checks the time, so a condition that already holds succeeds even with a limit of
// zero. The time `done` itself takes is not cut short.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds most)
{
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The thread starts inside the initializer list and uses the other members at once. `reader` is
// declared last in the class so that they are all constructed by then; keep it last.
StreamReader::StreamReader(const std::string& host, int port)
    : reader([this, host, port] {
          httplib::Client c(host, port);
          c.set_connection_timeout(3);
          // Also bounds the destructor: on a stream gone silent, the thread gets out of its read
          // after this time at the latest.
          c.set_read_timeout(5);
          c.Get("/events", [this](const char* data, std::size_t size) {
              std::lock_guard hold(mutex);
              text.append(data, size);
              received += size;
              // Trimming waits until the text passes 2 MiB and then cuts it to the newest 1 MiB,
              // so that not every chunk pays for an erase. The cut can fall inside an event, and
              // `received` still counts what was dropped.
              if (text.size() > 2 * KEPT_BYTES) text.erase(0, text.size() - KEPT_BYTES);
              // Returning false makes httplib give up the request, so `quit` takes effect only
              // when data arrives.
              return !quit;
          });
          std::lock_guard hold(mutex);
          // Reached however Get returned, a failed connection included: it says that the stream is
          // over, not why.
          ended = true;
      })
{
}

StreamReader::~StreamReader()
{
    // Must come before the join, and has let go of the mutex by then, which the thread needs in
    // order to finish.
    leave();
    reader.join();
}

void StreamReader::leave()
{
    std::lock_guard hold(mutex);
    quit = true;
}

std::string StreamReader::seen()
{
    // The copy is made under the lock, so the caller can search it while the thread goes on
    // appending.
    std::lock_guard hold(mutex);
    return text;
}

std::size_t StreamReader::bytes()
{
    std::lock_guard hold(mutex);
    return received;
}

bool StreamReader::has_ended()
{
    std::lock_guard hold(mutex);
    return ended;
}

bool StreamReader::saw(const std::string& part, std::chrono::milliseconds most)
{
    // Searches all the kept text, so a part that came before the call counts at once.
    return eventually([&] { return seen().find(part) != std::string::npos; }, most);
}

RawConnection::RawConnection(int port, int receive_buffer)
{
    const auto handle = ::socket(AF_INET, SOCK_STREAM, 0);
    socket_ = static_cast<std::uintptr_t>(handle);
    // Set before connect, because TCP settles its window scaling in the handshake.
    if (receive_buffer > 0)
        setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                   sizeof receive_buffer);
#ifdef _WIN32
    // Windows takes this option in milliseconds, the other systems as a timeval.
    const DWORD timeout = 3000;
#else
    const timeval timeout{3, 0};
#endif
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failure is only noted here; tests check `connected` before they send.
    connected = ::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection()
{
#ifdef _WIN32
    closesocket(static_cast<SOCKET>(socket_));
#else
    ::close(static_cast<int>(socket_));
#endif
}

void RawConnection::send_text(const std::string& text)
{
#ifdef _WIN32
    ::send(static_cast<SOCKET>(socket_), text.data(), static_cast<int>(text.size()), 0);
#else
    ::send(static_cast<int>(socket_), text.data(), text.size(), 0);
#endif
}

std::string RawConnection::answer()
{
    std::string text;
    char buffer[4096];
    for (int reads = 0; reads < 1000; ++reads) {
#ifdef _WIN32
        const auto got = ::recv(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0);
#else
        const auto got = ::recv(static_cast<int>(socket_), buffer, sizeof buffer, 0);
#endif
        // Zero means the board closed the connection, a negative result an error or the timeout;
        // both end the answer with what came so far.
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        const auto head_end = text.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const std::string length = header_in(text, "content-length");
        // With the head ending at 100 and a Content-Length of 13, the response is whole at 100 + 4
        // + 13 = 117 bytes. Without that header, reading goes on until the close or the timeout.
        if (!length.empty() && text.size() >= head_end + 4 + std::stoul(length)) break;
    }
    return text;
}

bool RawConnection::answered()
{
    char byte = 0;
#ifdef _WIN32
    return ::recv(static_cast<SOCKET>(socket_), &byte, 1, MSG_PEEK) == 1;
#else
    return ::recv(static_cast<int>(socket_), &byte, 1, MSG_PEEK) == 1;
#endif
}

int free_loopback_port()
{
    const auto handle = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address);
#ifdef _WIN32
    int length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(handle);
#else
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(handle);
#endif
    return ntohs(address.sin_port);
}

// Only the response's keys are put in lower case, so `name` must be given in lower case. The first
// match wins.
std::string header_in(const std::string& response, const std::string& name)
{
    const std::string head = response.substr(0, response.find("\r\n\r\n"));
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        // Passes over the status line, which has no colon.
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "";
}
