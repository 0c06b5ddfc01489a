// The lock is a listening socket in Linux's abstract namespace, named after the key: the name
// exists while its process has the socket open, no file is made, and a process that ends, however
// it ends, frees it. Whoever finds the name taken, and wants to know who holds it, connects to it
// and asks the kernel for the credentials of the socket's owner.
#include "engine/port_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

constexpr std::string_view NAME_PREFIX = "halvex-hid-iap-lock/";

sockaddr_un address_of(const std::string& key, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = std::string(NAME_PREFIX) + key;
    const std::size_t room = sizeof address.sun_path - 1;  // after the leading NUL
    if (name.size() > room) name.resize(room);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

std::string program_of(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Who listens on the taken name: "process 1234 (halvex-flash)", or empty when it cannot be told.
std::string holder_of(const sockaddr_un& address, socklen_t length)
{
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return {};
    std::string who;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ucred credentials{};
        socklen_t size = sizeof credentials;
        if (::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.pid > 0) {
            who = "process " + std::to_string(credentials.pid);
            const std::string program = program_of(credentials.pid);
            if (!program.empty()) who += " (" + program + ")";
        }
    }
    ::close(probe);
    return who;
}

}  // namespace

namespace port_lock_os {

Acquired acquire(const std::string& key, bool ask_holder)
{
    Acquired taken;
    socklen_t length = 0;
    const sockaddr_un address = address_of(key, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        taken.holder = std::string("no socket for the lock (") + std::strerror(errno) + ")";
        return taken;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0) {
        taken.handle = fd;
        return taken;
    }
    const int error = errno;
    ::close(fd);
    taken.busy = error == EADDRINUSE;
    if (!taken.busy)
        taken.holder = std::strerror(error);
    else if (ask_holder)
        taken.holder = holder_of(address, length);
    return taken;
}

void release(long long handle)
{
    if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace port_lock_os
