// The entry goes to journald's socket as one datagram of its native protocol: KEY=value lines,
// and for a value that holds a newline, KEY, its size as 64 bits little-endian, the value and a
// newline. Said for itself rather than through sd-journal, which drops an entry without a word
// where no journal listens, and can be pointed at no other socket.
#include "os/journal.h"

#include "os/errors.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace os {

namespace {
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
}

bool send_journal_entry(const JournalFields& fields, std::error_code& error, const std::string& socket_path)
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
        error = errno_error(ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = last_error();
        return false;
    }
    const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int failed = errno;
    ::close(fd);
    if (sent == static_cast<ssize_t>(datagram.size())) return true;
    error = sent < 0 && (failed == ENOENT || failed == ECONNREFUSED) ? make_error_code(Error::no_journal)
                                                                     : errno_error(failed);
    return false;
}

}  // namespace os
