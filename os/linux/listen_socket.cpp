#include "os/listen_socket.h"

#include <sys/socket.h>

namespace os {

namespace {
constexpr int SEND_BUFFER_BYTES = 64 * 1024;
}

void set_listening_socket_options(SocketHandle socket)
{
    // SO_REUSEADDR and not SO_REUSEPORT: a second station on the same port must fail to bind,
    // not share its connections.
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &SEND_BUFFER_BYTES, sizeof SEND_BUFFER_BYTES);
}

}  // namespace os
