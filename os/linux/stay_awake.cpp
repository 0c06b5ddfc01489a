// The login manager's inhibitor lock through sd-bus: the lock is a descriptor, and the machine may
// sleep again once it is closed. The request is made with a deadline of its own: the bus's own
// waits (its handshake may take 90 s) give way to it.
#include "os/stay_awake.h"

#include "os/errors.h"

#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace os {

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

// The login manager's answer, as the reply's callback finds it.
struct Answer {
    bool done = false;
    int fd = -1;  // a copy of the lock, when granted
    std::error_code error;
};

int on_answer(sd_bus_message* reply, void* into, sd_bus_error*)
{
    auto& answer = *static_cast<Answer*>(into);
    answer.done = true;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
        answer.error = sd_bus_error_has_names(error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)
                           ? make_error_code(Error::no_login_manager)
                       : sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)
                           ? make_error_code(Error::no_answer)
                           : make_error_code(Error::login_manager_refused);
        return 0;
    }
    // The descriptor belongs to the reply and closes with it; the lock keeps a copy of its own.
    int lent = -1;
    if (sd_bus_message_read(reply, "h", &lent) < 0) {
        answer.error = make_error_code(Error::no_lock_in_answer);
        return 0;
    }
    answer.fd = ::fcntl(lent, F_DUPFD_CLOEXEC, 3);
    if (answer.fd < 0) answer.error = last_error();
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

SleepInhibitor::~SleepInhibitor()
{
    if (fd_ >= 0) ::close(fd_);
}

SleepInhibitor SleepInhibitor::take(const std::string& why, std::error_code& error)
{
    const std::uint64_t deadline = now_usec() + LIMIT_USEC;
    sd_bus* opened = nullptr;
    if (const int r = sd_bus_open_system(&opened); r < 0) {
        error = errno_error(-r);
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
        error = errno_error(-r);
        return {};
    }
    while (!answer.done) {
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            error = errno_error(-r);
            return {};
        }
        if (r > 0) continue;
        const std::uint64_t now = now_usec();
        if (now >= deadline) {
            error = make_error_code(Error::no_answer);
            return {};
        }
        sd_bus_wait(bus.get(), deadline - now);
    }
    SleepInhibitor lock;
    lock.fd_ = answer.fd;
    if (!lock.held()) error = answer.error;
    return lock;
}

struct StayAwake::State {
    std::mutex mutex;
    std::string why;
    std::function<void(const std::error_code&)> refused;
    SleepInhibitor lock;
    bool asking = false;
    bool was_refused = false;
    bool released = false;  // the hold has ended: an answer still to come is let go at once
};

namespace {

void ask(const std::shared_ptr<StayAwake::State>& state)
{
    {
        std::lock_guard hold(state->mutex);
        if (state->asking || state->released) return;
        state->asking = true;
    }
    std::thread([state] {
        std::error_code error;
        SleepInhibitor taken = SleepInhibitor::take(state->why, error);
        std::lock_guard hold(state->mutex);
        state->asking = false;
        if (state->released) return;  // `taken` lets go here
        state->was_refused = !taken.held();
        if (taken.held())
            state->lock = std::move(taken);
        else if (state->refused)
            state->refused(error);
    }).detach();
}

}  // namespace

StayAwake::StayAwake(std::string why, Wakefulness how, std::function<void(const std::error_code&)> refused)
    : state(std::make_shared<State>())
{
    state->why = std::move(why);
    state->refused = std::move(refused);
    if (how == Wakefulness::login_manager) ask(state);
}

StayAwake::~StayAwake()
{
    std::lock_guard hold(state->mutex);
    state->released = true;
    state->lock = SleepInhibitor();
}

void StayAwake::ask_again_if_refused()
{
    bool again = false;
    {
        std::lock_guard hold(state->mutex);
        again = state->was_refused && !state->asking;
        if (again) state->was_refused = false;
    }
    if (again) ask(state);
}

}  // namespace os
