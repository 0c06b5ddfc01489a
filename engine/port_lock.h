// One flasher per device: a lock named after the device's USB port, held by whoever writes into
// it. It creates no file: an abstract socket name on Linux, a named mutex on Windows; the system
// drops it when its process ends, however it ends.
#pragma once

#include <string>

class PortLock {
public:
    PortLock() = default;
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;
    ~PortLock();

    // Takes the lock named `key`. Within one process the same key can be taken again (a run
    // holds its port while each of its stages takes it too). When another process holds it the
    // lock comes back not held, and `holder` (when given) says who: "process 1234 (halvex-flash)".
    static PortLock take(const std::string& key, std::string* holder = nullptr);

    bool held() const { return !key_.empty(); }
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// Tests: puts this process's locks in a namespace of their own, so that test programs running at
// once, each with its own fake devices, never hold each other's. Call before any lock is taken.
void set_port_lock_namespace(std::string name);
// The system-wide name of the lock `key` in this process's namespace.
std::string port_lock_system_name(const std::string& key);

// The operating system's part, one file per platform: takes the system-wide lock `key` for this
// process, or returns -1 and says who holds it; `release` gives back what `acquire` returned.
namespace port_lock_os {
long long acquire(const std::string& key, std::string& holder);
void release(long long handle);
}  // namespace port_lock_os
