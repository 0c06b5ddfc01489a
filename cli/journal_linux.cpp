// The entry goes to journald's socket as one datagram of its native protocol: KEY=value lines,
// and for a value that holds a newline, KEY, its size as 64 bits little-endian, the value and a
// newline. Said for itself rather than through sd-journal, which drops an entry without a word
// where no journal listens, and can be pointed at no other socket.
#include "cli/journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
}

bool send_to_journal(const JournalFields& fields, std::string& problem, const std::string& socket_path)
{
    const std::string path = socket_path.empty() ? JOURNAL_SOCKET : socket_path;
    std::string datagram;
    for (const auto& [key, value] : fields) {
        datagram += key;
        if (value.find('\n') == std::string::npos) {
            datagram += '=';
        } else {
            datagram += '\n';
            for (int i = 0; i < 8; ++i) datagram += static_cast<char>((std::uint64_t{value.size()} >> (8 * i)) & 0xFF);
        }
        datagram += value;
        datagram += '\n';
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        problem = "the journal's socket path is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (sent == static_cast<ssize_t>(datagram.size())) return true;
    problem = sent < 0 && (error == ENOENT || error == ECONNREFUSED) ? "no journal listens on " + path
                                                                     : std::string(std::strerror(error));
    return false;
}

std::string host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}
