#include "os/listen_socket.h"

#include <winsock2.h>

namespace os {

namespace {
constexpr int SEND_BUFFER_BYTES = 64 * 1024;
}

void set_listening_socket_options(SocketHandle socket)
{
    // Windows lets SO_REUSEADDR take over a port another program listens on: exclusive instead.
    const BOOL yes = TRUE;
    const auto handle = static_cast<SOCKET>(socket);
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&SEND_BUFFER_BYTES),
               sizeof SEND_BUFFER_BYTES);
}

}  // namespace os
