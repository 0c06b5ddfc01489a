// A listening socket for a server of ours (the web board): options that the HTTP library's own
// would get wrong here.
#pragma once

#include <cstdint>

namespace os {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// Set before the socket is bound. Its address may be bound again at once after a restart, while
// its connections of the last run linger, but never shared with another program that listens on
// it; and its connections' send buffers, which they take from it, stay small, so that a viewer who
// reads nothing holds little.
void set_listening_socket_options(SocketHandle socket);

}  // namespace os
