#include "cli/sleep_inhibitor.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Long enough for the login manager to consult its policy, short enough not to hold up a flash.
constexpr std::uint64_t INHIBIT_TIMEOUT_USEC = 5'000'000;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct ErrorFree {
    void operator()(sd_bus_error* error) const { sd_bus_error_free(error); }
};

void tell(std::string* problem, std::string text)
{
    if (problem != nullptr) *problem = std::move(text);
}

std::string why_refused(const sd_bus_error& error, int result)
{
    if (sd_bus_error_has_names(&error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return "no login manager on the system bus";
    }
    if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) || result == -ETIMEDOUT) {
        return "the login manager did not answer";
    }
    return std::string("the login manager refused: ") +
           (error.message != nullptr ? error.message : std::strerror(-result));
}

}  // namespace

SleepInhibitor::SleepInhibitor(SleepInhibitor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SleepInhibitor& SleepInhibitor::operator=(SleepInhibitor&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// The lock is the descriptor: the login manager lets the machine sleep once it is closed.
SleepInhibitor::~SleepInhibitor()
{
    if (fd_ >= 0) ::close(fd_);
}

SleepInhibitor SleepInhibitor::take(const std::string& why, std::string* problem)
{
    sd_bus* opened = nullptr;
    if (const int r = sd_bus_open_system(&opened); r < 0) {
        tell(problem, std::string("no system bus: ") + std::strerror(-r));
        return {};
    }
    const std::unique_ptr<sd_bus, BusCloser> bus(opened);

    sd_bus_message* made = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &made, "org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
    const std::unique_ptr<sd_bus_message, MessageUnref> call(made);
    if (r >= 0) r = sd_bus_message_append(call.get(), "ssss", "sleep", "halvex-flash", why.c_str(), "block");
    if (r < 0) {
        tell(problem, std::string("cannot ask the login manager: ") + std::strerror(-r));
        return {};
    }

    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    const std::unique_ptr<sd_bus_error, ErrorFree> error_owner(&error);
    sd_bus_message* answered = nullptr;
    r = sd_bus_call(bus.get(), call.get(), INHIBIT_TIMEOUT_USEC, &error, &answered);
    const std::unique_ptr<sd_bus_message, MessageUnref> reply(answered);
    if (r < 0) {
        tell(problem, why_refused(error, r));
        return {};
    }

    // The descriptor belongs to the reply and closes with it; the lock keeps a copy of its own.
    int lent = -1;
    r = sd_bus_message_read(reply.get(), "h", &lent);
    if (r < 0) {
        tell(problem, std::string("the login manager's answer holds no lock: ") + std::strerror(-r));
        return {};
    }
    SleepInhibitor lock;
    lock.fd_ = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (lock.fd_ < 0) tell(problem, std::string("cannot keep the lock: ") + std::strerror(errno));
    return lock;
}
