// The system's part of the locks that keep two flashers out of one device: a name for its USB
// port, which holds through its reboots, and a lock on its device node while it is open, which
// only a user who may open the node can take and which every namespace shares. The engine's
// port_lock.h keeps what one process holds.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace os {

struct LockTaken {
    long long handle = -1;           // held when not negative
    bool busy = false;               // another process holds it
    std::string holder;              // busy: who, when asked and it can be told
    bool holder_locked_out = false;  // busy, and the holder may not open the node it was asked about
    std::error_code error;           // not made at all: why
};

// Takes the system-wide lock named `name`. When another process holds it and `ask_holder` is set,
// says who; and when the holder is of another user than this process's (and not root) and
// `node_of` gives a device node, whether that holder may open the node.
LockTaken take_port_name(const std::string& name, bool ask_holder, const std::function<std::string()>& node_of);
// Locks the device node at `node` (nothing to lock where the node is no file that opens: then
// neither held nor busy).
LockTaken lock_device_node(const std::string& node, bool ask_holder);
// Gives back what either returned.
void release_lock(long long handle);

}  // namespace os
