// One flasher per device: a lock named after the device's USB port, held by whoever writes into
// it. It creates no file: an abstract socket name on Linux, a named mutex on Windows; the system
// drops it when its process ends, however it ends.
#pragma once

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

    // Takes the lock named `key`. Within one process the same key can be taken again (a run
    // holds its port while each of its stages takes it too). When another process holds it, and
    // `holder` is given, the holder is asked who it is: "process 1234 (halvex-flash)"; without
    // `holder` nobody is contacted. When the lock cannot be made, `holder` says why.
    static PortLock take(const std::string& key, std::string* holder = nullptr);

    bool held() const { return state_ == LockState::held; }
    LockState state() const { return state_; }
    const std::string& key() const { return key_; }

private:
    std::string key_;  // set while held
    LockState state_ = LockState::unavailable;
};

// Tests: puts this process's locks in a namespace of their own, so that test programs running at
// once, each with its own fake devices, never hold each other's. Call before any lock is taken.
void set_port_lock_namespace(std::string name);
// The system-wide name of the lock `key` in this process's namespace.
std::string port_lock_system_name(const std::string& key);

// The operating system's part, one file per platform: takes the system-wide lock `key` for this
// process; `release` gives back what `acquire` returned.
namespace port_lock_os {
struct Acquired {
    long long handle = -1;  // held when not negative
    bool busy = false;      // another process holds it
    std::string holder;     // busy: who, when asked and it can be told; not made: why
};
Acquired acquire(const std::string& key, bool ask_holder);
void release(long long handle);
}  // namespace port_lock_os
