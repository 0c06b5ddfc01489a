#include "cli/sleep_inhibitor.h"

#include <utility>

// Windows has no lock to hold here: the run's thread keeps the machine awake itself
// (engine/keep_awake.h), so this one is never held and there is no problem to tell.
SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept
{
    fd_ = std::exchange(other.fd_, -1);
    return *this;
}

SleepInhibitor::~SleepInhibitor() = default;

SleepInhibitor SleepInhibitor::take(const std::string&, std::string* problem)
{
    if (problem != nullptr) problem->clear();
    return {};
}
