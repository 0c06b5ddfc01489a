#include "cli/sleep_inhibitor.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr std::uint64_t LIMIT_USEC = static_cast<std::uint64_t>(INHIBIT_LIMIT_SECONDS * 1'000'000);

std::uint64_t now_usec()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }  // no flush: it waits on the bus
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};

void tell(std::string* problem, std::string text)
{
    if (problem != nullptr) *problem = std::move(text);
}

// The login manager's answer, as the reply's callback finds it.
struct Answer {
    bool done = false;
    int fd = -1;  // a copy of the lock, when granted
    std::string problem;
};

std::string why_refused(const sd_bus_error* error)
{
    if (sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
        return "no login manager on the system bus";
    }
    if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) return "the login manager did not answer";
    return std::string("the login manager refused: ") + (error->message != nullptr ? error->message : error->name);
}

int on_answer(sd_bus_message* reply, void* into, sd_bus_error*)
{
    auto& answer = *static_cast<Answer*>(into);
    answer.done = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        answer.problem = why_refused(error);
        return 0;
    }
    // The descriptor belongs to the reply and closes with it; the lock keeps a copy of its own.
    int lent = -1;
    if (const int r = sd_bus_message_read(reply, "h", &lent); r < 0) {
        answer.problem = std::string("the login manager's answer holds no lock: ") + std::strerror(-r);
        return 0;
    }
    answer.fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (answer.fd < 0) answer.problem = std::string("cannot keep the lock: ") + std::strerror(errno);
    return 0;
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
    const std::uint64_t deadline = now_usec() + LIMIT_USEC;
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
    Answer answer;
    sd_bus_slot* waiting = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus.get(), &waiting, call.get(), on_answer, &answer, LIMIT_USEC);
    const std::unique_ptr<sd_bus_slot, SlotUnref> slot(waiting);
    if (r < 0) {
        tell(problem, std::string("cannot ask the login manager: ") + std::strerror(-r));
        return {};
    }
    // The bus's own waits (its handshake may take 90 s) give way to the deadline: a bus that takes
    // the connection and never answers costs the run nothing but this.
    while (!answer.done) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            tell(problem, std::string("the system bus failed: ") + std::strerror(-r));
            return {};
        }
        if (r > 0) continue;
        const std::uint64_t now = now_usec();
        if (now >= deadline) {
            tell(problem, "the system bus did not answer within " + std::to_string(LIMIT_USEC / 1'000'000) + " s");
            return {};
        }
        sd_bus_wait(bus.get(), deadline - now);
    }
    SleepInhibitor lock;
    lock.fd_ = answer.fd;
    if (!lock.held()) tell(problem, answer.problem);
    return lock;
}
