#include "engine/port_lock.h"

#include "engine/trace.h"
#include "os/port_lock.h"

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

// Never destroyed: a worker that ends as the process exits still gives its lock back into it.
struct Registry {
    std::mutex mutex;
    std::string lock_namespace;  // under mutex
    std::map<std::string, HeldLock> held;
};
Registry& the_registry()
{
    static Registry* registry = new Registry;
    return *registry;
}
std::map<std::string, HeldLock>& registry() { return the_registry().held; }

void let_go(const std::string& key)
{
    if (key.empty()) return;
    std::lock_guard hold(the_registry().mutex);
    auto found = registry().find(key);
    if (found == registry().end()) return;
    if (--found->second.count > 0) return;
    os::release_lock(found->second.handle);
    registry().erase(found);
}

}  // namespace

PortLock PortLock::take(const std::string& key, std::string* holder, const NodeOf& node_of)
{
    std::lock_guard hold(the_registry().mutex);
    PortLock lock;
    auto found = registry().find(key);
    if (found != registry().end()) {
        found->second.count++;
        lock.key_ = key;
        lock.state_ = LockState::held;
        return lock;
    }
    os::LockTaken taken = os::take_port_name(the_registry().lock_namespace + key, holder != nullptr, node_of);
    if (taken.holder_locked_out) {
        // Passed over: registered without the system's name, so that this process's own takers
        // still count, and nothing to give back.
        debug_print("The lock of", key, "is held by", taken.holder, "who may not open the device: passed over");
        if (holder) *holder = taken.holder;
        registry()[key] = {-1, 1};
        lock.key_ = key;
        lock.state_ = LockState::held;
        return lock;
    }
    if (taken.handle < 0) {
        lock.state_ = taken.busy ? LockState::busy : LockState::unavailable;
        if (holder)
            *holder = taken.busy ? (taken.holder.empty() ? "another process" : taken.holder) : taken.error.message();
        return lock;
    }
    registry()[key] = {taken.handle, 1};
    lock.key_ = key;
    lock.state_ = LockState::held;
    return lock;
}

void set_port_lock_namespace(std::string name)
{
    std::lock_guard hold(the_registry().mutex);
    the_registry().lock_namespace = std::move(name);
}

std::string port_lock_system_name(const std::string& key)
{
    std::lock_guard hold(the_registry().mutex);
    return the_registry().lock_namespace + key;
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

NodeLock NodeLock::take(const std::string& node, std::string* holder)
{
    NodeLock lock;
    const os::LockTaken taken = os::lock_device_node(node, holder != nullptr);
    lock.handle_ = taken.handle;
    lock.state_ = taken.handle >= 0 ? LockState::held : taken.busy ? LockState::busy : LockState::unavailable;
    if (holder)
        *holder = taken.busy ? (taken.holder.empty() ? "another process" : taken.holder) : taken.error.message();
    return lock;
}

NodeLock::NodeLock(NodeLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), state_(std::exchange(other.state_, LockState::unavailable))
{
}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept
{
    if (this != &other) {
        os::release_lock(handle_);
        handle_ = std::exchange(other.handle_, -1);
        state_ = std::exchange(other.state_, LockState::unavailable);
    }
    return *this;
}

NodeLock::~NodeLock() { os::release_lock(handle_); }
