// A journal of a test's own: a datagram socket in the test's folder, which halvex-flash is pointed
// at (FlashIo::journal_socket), its entries parsed as journald parses its native protocol.
#pragma once

#include "tests/support/temp_files.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Fields = std::map<std::string, std::string>;
// The journal's native datagram: KEY=value lines, or KEY, a 64-bit little-endian size, the
// value's bytes and a newline for a value that holds a newline. A key seen twice is kept twice.
inline std::vector<std::pair<std::string, std::string>> parse_entry(const std::string& datagram)
{
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t at = 0;
    while (at < datagram.size()) {
        const std::size_t end = datagram.find('\n', at);
        const std::string line = datagram.substr(at, end - at);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
            at = end + 1;
            continue;
        }
        std::uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size |= std::uint64_t{static_cast<unsigned char>(datagram[end + 1 + i])} << (8 * i);
        fields.emplace_back(line, datagram.substr(end + 9, size));
        at = end + 9 + size + 1;
    }
    return fields;
}

inline Fields as_map(const std::vector<std::pair<std::string, std::string>>& fields)
{
    return {fields.begin(), fields.end()};
}

// A journal of the test's own: a datagram socket that keeps what it is sent.
class TestJournal {
public:
    TestJournal()
    {
        static std::atomic<int> counter{0};
        path = temp_dir() + "/journal-" + std::to_string(counter++) + ".socket";
    }
    ~TestJournal() { close(); }
    TestJournal(const TestJournal&) = delete;
    TestJournal& operator=(const TestJournal&) = delete;

    bool listen()
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    void close()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
        for (const int filler : fillers) ::close(filler);
        fillers.clear();
        std::filesystem::remove(path);
    }
    // Fills the socket's queue, as journald's is when it cannot keep up: datagrams from senders
    // of the test's own, until a new sender's first one would have to wait. Nothing reads it
    // until close(), which lets a sender held in its send go.
    bool fill()
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        for (int senders = 0; senders < 100; ++senders) {
            const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (sender < 0) return false;
            fillers.push_back(sender);
            for (int sent = 0;; ++sent) {
                const char byte = 'x';
                if (::sendto(sender, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 1)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
                if (sent == 0) return true;  // the queue is full, not this sender's buffer
                break;
            }
        }
        return false;
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> entries()
    {
        std::vector<std::vector<std::pair<std::string, std::string>>> caught;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (fd < 0 || ::poll(&ready, 1, 0) <= 0) return caught;
            char datagram[65536];
            const ssize_t got = ::recv(fd, datagram, sizeof datagram, 0);
            if (got <= 0) return caught;
            caught.push_back(parse_entry(std::string(datagram, static_cast<std::size_t>(got))));
        }
    }

    // Reads whatever is queued, fill()'s datagrams too; how many were entries.
    int drain()
    {
        int entries = 0;
        char datagram[65536];
        for (ssize_t got; (got = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT)) > 0;)
            if (std::string_view(datagram, static_cast<std::size_t>(got)).starts_with("MESSAGE=")) ++entries;
        return entries;
    }

    std::string path;
    int fd = -1;
    std::vector<int> fillers;
};
