#include "engine/port_lock.h"

#include <map>
#include <mutex>
#include <utility>

namespace {

// The locks this process holds: a run and each of its stages take the same port, so the system's
// lock is taken once and given back when the last of them lets go.
struct HeldLock {
    long long handle = -1;
    int count = 0;
};

std::mutex registry_mutex;
std::string lock_namespace;  // under registry_mutex
std::map<std::string, HeldLock>& registry()
{
    static std::map<std::string, HeldLock> held;
    return held;
}

void let_go(const std::string& key)
{
    if (key.empty()) return;
    std::lock_guard hold(registry_mutex);
    auto found = registry().find(key);
    if (found == registry().end()) return;
    if (--found->second.count > 0) return;
    port_lock_os::release(found->second.handle);
    registry().erase(found);
}

}  // namespace

PortLock PortLock::take(const std::string& key, std::string* holder)
{
    std::lock_guard hold(registry_mutex);
    PortLock lock;
    auto found = registry().find(key);
    if (found != registry().end()) {
        found->second.count++;
        lock.key_ = key;
        lock.state_ = LockState::held;
        return lock;
    }
    port_lock_os::Acquired taken = port_lock_os::acquire(lock_namespace + key, holder != nullptr);
    if (taken.handle < 0) {
        lock.state_ = taken.busy ? LockState::busy : LockState::unavailable;
        if (holder) *holder = taken.holder.empty() && taken.busy ? "another process" : taken.holder;
        return lock;
    }
    registry()[key] = {taken.handle, 1};
    lock.key_ = key;
    lock.state_ = LockState::held;
    return lock;
}

void set_port_lock_namespace(std::string name)
{
    std::lock_guard hold(registry_mutex);
    lock_namespace = std::move(name);
}

std::string port_lock_system_name(const std::string& key)
{
    std::lock_guard hold(registry_mutex);
    return lock_namespace + key;
}

PortLock::PortLock(PortLock&& other) noexcept
    : key_(std::exchange(other.key_, {})), state_(std::exchange(other.state_, LockState::unavailable))
{
}

PortLock& PortLock::operator=(PortLock&& other) noexcept
{
    if (this != &other) {
        let_go(key_);
        key_ = std::exchange(other.key_, {});
        state_ = std::exchange(other.state_, LockState::unavailable);
    }
    return *this;
}

PortLock::~PortLock() { let_go(key_); }
