// The machine kept from sleeping while a device is being written: a device left half-written by a
// suspend has no working firmware. Each program asks for it as its rules say: on Windows both hold
// the system awake from the thread that asks, which talks to nothing; on Linux halvex-flash asks
// the login manager for its sleep inhibitor, and the window, which talks to nothing but the device
// there, does not.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace os {

enum class Wakefulness {
    system,         // what the system alone does for the asking thread (Windows)
    login_manager,  // and, on Linux, the login manager's inhibitor lock
};

// How long a request for the login manager's lock may take before the run goes on without it.
inline constexpr double INHIBIT_LIMIT_SECONDS = 2.0;

// Held for as long as the machine must stay awake, by the thread that constructs it. The login
// manager is asked on a thread of its own, so that neither a slow bus nor a signal waits on it: a
// run starts at once. `refused` is called on that thread, while the hold lasts, with why the lock
// was not given.
class StayAwake {
public:
    StayAwake(std::string why, Wakefulness how, std::function<void(const std::error_code&)> refused = nullptr);
    ~StayAwake();  // lets go of the lock, or of the answer still to come
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;

    // Asks again when the last request was refused and none is under way (a station, between units).
    void ask_again_if_refused();

    struct State;

private:
    std::shared_ptr<State> state;
};

// The login manager's sleep inhibitor itself, asked for and waited for, at most
// INHIBIT_LIMIT_SECONDS whatever the bus does; never held on Windows.
class SleepInhibitor {
public:
    SleepInhibitor() = default;
    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;
    ~SleepInhibitor();

    // Not held, with `error` set, where there is none: no system bus, no login manager, a refusal,
    // a bus that does not answer in time.
    static SleepInhibitor take(const std::string& why, std::error_code& error);

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace os
