// One flasher per device: a lock named after the device's USB port, held by whoever writes into
// it, and one on its device node while it is open (os/port_lock.h has the system's part). They
// create no file: the system drops them when their process ends, however it ends. Here is what
// one process holds: the window's stage takes its port's lock as it opens the device, and a unit of
// halvex-flash holds its port's from its admission to its end, its stages taking the node's alone.
#pragma once

#include <functional>
#include <string>

// What taking a lock came to: held; held by another process; or not made at all, because the
// system would not make it (which says nothing about anyone else).
enum class LockState { held, busy, unavailable };

class PortLock {
public:
    PortLock() = default;
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock();

    // Takes the lock named `key`. Within one process the same key can be taken again (halvex-flash
    // holds a port it is told of while it looks there for the device, then takes the device's). When another process
    // holds it, and `holder` is given, the holder is asked who it is: "process 1234 (halvex-flash) of user 1000";
    // without `holder` nobody is contacted. When the lock cannot be made, `holder` says why.
    // With `node_of`, which gives the device node that the lock is to protect (asked only for a
    // holder of another user than this process's, and not root), a holder who could not open that
    // node is not obeyed: it protects nothing, and anyone may take a name. The lock then comes
    // back held, without the system's name, and `holder` says whom it passed over.
    using NodeOf = std::function<std::string()>;
    static PortLock take(const std::string& key, std::string* holder = nullptr, const NodeOf& node_of = nullptr);

    bool held() const { return state_ == LockState::held; }
    LockState state() const { return state_; }
    const std::string& key() const { return key_; }

private:
    std::string key_;  // set while held
    LockState state_ = LockState::unavailable;
};

// A lock on the device node itself, held while a stage has the device open: only a user who may
// open the device can take it, and it holds whatever namespaces the flashers run in (a port's
// name is per network namespace). Nothing to take where the node is not a file that opens (a
// test's device, Windows): then it comes back unavailable.
class NodeLock {
public:
    NodeLock() = default;
    NodeLock(NodeLock&& other) noexcept;
    NodeLock& operator=(NodeLock&& other) noexcept;
    NodeLock(const NodeLock&) = delete;
    NodeLock& operator=(const NodeLock&) = delete;
    ~NodeLock();

    // When another process holds it, and `holder` is given, says who: "process 1234".
    static NodeLock take(const std::string& node, std::string* holder = nullptr);
    LockState state() const { return state_; }

private:
    long long handle_ = -1;
    LockState state_ = LockState::unavailable;
};

// Tests: puts this process's locks in a namespace of their own, so that test programs running at
// once, each with its own fake devices, never hold each other's. Call before any lock is taken.
void set_port_lock_namespace(std::string name);
// The system-wide name of the lock `key` in this process's namespace.
std::string port_lock_system_name(const std::string& key);
