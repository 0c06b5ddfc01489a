// halvex-flash's hold on the machine's sleep while it flashes: on Linux an inhibitor lock from
// the login manager, released when the run ends or the process does.
#pragma once

#include <memory>
#include <string>

class SleepInhibitor {
public:
    SleepInhibitor() = default;
    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;
    ~SleepInhibitor();

    // Asks the login manager to hold off sleep, giving `why` as the reason, and waits at most
    // INHIBIT_LIMIT_SECONDS for its answer, whatever the bus does. Where there is none (no system
    // bus, no logind, refused, silent) the lock comes back not held and `problem` says why.
    static SleepInhibitor take(const std::string& why, std::string* problem = nullptr);

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// How long a request for the lock may take before the run goes on without it.
inline constexpr double INHIBIT_LIMIT_SECONDS = 2.0;

// The machine kept from sleeping for as long as this lives. The lock is asked for on a thread of
// its own, so that neither a slow bus nor a signal waits on it: the first stage starts at once.
class SleepHold {
public:
    explicit SleepHold(std::string why);
    ~SleepHold();  // lets go of the lock, or of the answer still to come
    SleepHold(const SleepHold&) = delete;
    SleepHold& operator=(const SleepHold&) = delete;

    // Asks again when the last request failed and none is under way (a station, between units).
    void ask_again_if_refused();

    struct State;

private:
    std::shared_ptr<State> state;
};
