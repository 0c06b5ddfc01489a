// halvex-flash's hold on the machine's sleep while it flashes: on Linux an inhibitor lock from
// the login manager, released when the run ends or the process does.
#pragma once

#include <string>

class SleepInhibitor {
public:
    SleepInhibitor() = default;
    SleepInhibitor(SleepInhibitor&& other) noexcept;
    SleepInhibitor& operator=(SleepInhibitor&& other) noexcept;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;
    ~SleepInhibitor();

    // Asks the login manager to hold off sleep, giving `why` as the reason. Where there is none
    // (no system bus, no logind, refused) the lock comes back not held and `problem` says why; the
    // run goes on without it.
    static SleepInhibitor take(const std::string& why, std::string* problem = nullptr);

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
