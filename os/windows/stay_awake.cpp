// Windows keeps the machine awake for a thread that asks: the request belongs to the thread and
// lasts until it clears it or ends. There is no login manager to ask.
#include "os/stay_awake.h"

#include "os/errors.h"

#include <windows.h>

#include <utility>

namespace os {

struct StayAwake::State {};

StayAwake::StayAwake(std::string, Wakefulness, std::function<void(const std::error_code&)>)
    : state(std::make_shared<State>())
{
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
}

StayAwake::~StayAwake() { ::SetThreadExecutionState(ES_CONTINUOUS); }

void StayAwake::ask_again_if_refused() {}

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept
{
    fd_ = std::exchange(other.fd_, -1);
    return *this;
}

SleepInhibitor::~SleepInhibitor() = default;

SleepInhibitor SleepInhibitor::take(const std::string&, std::error_code& error)
{
    error = make_error_code(Error::not_on_this_system);
    return {};
}

}  // namespace os
