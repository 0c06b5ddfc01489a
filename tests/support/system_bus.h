// A system bus of the test's own for the login manager's hold on sleep: a private dbus-daemon, a
// fake login manager on it that hands out one end of a pipe as the lock (so that a test sees when
// the lock is let go), and a bus that takes a connection and never answers.
#pragma once

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace system_bus {

inline constexpr const char* BUS_VARIABLE = "DBUS_SYSTEM_BUS_ADDRESS";

// DBUS_SYSTEM_BUS_ADDRESS set for one test, and put back after it.
class SystemBusAddress {
public:
    explicit SystemBusAddress(const std::string& address)
    {
        if (const char* old = std::getenv(BUS_VARIABLE)) before = old;
        setenv(BUS_VARIABLE, address.c_str(), 1);
    }
    ~SystemBusAddress()
    {
        if (before) {
            setenv(BUS_VARIABLE, before->c_str(), 1);
        } else {
            unsetenv(BUS_VARIABLE);
        }
    }
    SystemBusAddress(const SystemBusAddress&) = delete;
    SystemBusAddress& operator=(const SystemBusAddress&) = delete;

private:
    std::optional<std::string> before;
};

inline std::string fresh_dir(const std::string& name)
{
    static std::atomic<int> counter{0};
    const auto dir = std::filesystem::path(temp_dir()) / (name + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Whether `fd` becomes readable within `milliseconds`; a pipe whose writers have all closed is.
inline bool readable_within(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

// A message bus of the test's own, on a unix socket in a temporary folder.
class PrivateBus {
public:
    // Starts dbus-daemon; on failure `address` stays empty and `problem` says why.
    PrivateBus()
    {
        const auto dir = fresh_dir("bus");
        const auto config = dir + "/bus.conf";
        std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>halvex-test</type>
  <listen>unix:path=)" << dir << R"(/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            problem = "no pipe";
            return;
        }
        // The daemon prints its address on standard output once it listens.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        const auto log = dir + "/daemon.log";  // what it says, for when it will not start
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string config_option = "--config-file=" + config;
        char* const argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"),
                              const_cast<char*>(config_option.c_str()), const_cast<char*>("--print-address=1"),
                              nullptr};
        const int spawned = posix_spawnp(&daemon, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            daemon = -1;
            ::close(ends[0]);
            problem = std::string("dbus-daemon does not start: ") + std::strerror(spawned);
            return;
        }
        std::string line;
        char c = 0;
        while (readable_within(ends[0], 10'000) && ::read(ends[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(ends[0]);
        if (c != '\n' || line.empty()) {
            std::ostringstream said;
            said << std::ifstream(log).rdbuf();
            problem = "dbus-daemon gave no address: " + said.str();
            return;
        }
        address = line;
    }
    ~PrivateBus()
    {
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address;
    std::string problem;

private:
    pid_t daemon = -1;
};

struct InhibitCall {
    std::string what, who, why, mode;
};

// org.freedesktop.login1 on a bus, served from a thread: it records each Inhibit call and answers
// with the write end of a new pipe (or refuses, when told to).
class FakeLoginManager {
public:
    FakeLoginManager(const std::string& address, bool refuse) : refuse(refuse)
    {
        std::promise<std::string> started;
        auto ready = started.get_future();
        server = std::thread([this, address, &started] { serve(address, started); });
        startup_problem = ready.get();
    }
    ~FakeLoginManager()
    {
        stopping = true;
        server.join();
        for (const int fd : lock_ends) ::close(fd);
    }
    FakeLoginManager(const FakeLoginManager&) = delete;
    FakeLoginManager& operator=(const FakeLoginManager&) = delete;

    std::string startup_problem;  // empty when it serves

    std::vector<InhibitCall> calls()
    {
        const std::lock_guard guard(mutex);
        return recorded;
    }
    // The read ends of the pipes handed out, one a call.
    std::vector<int> locks()
    {
        const std::lock_guard guard(mutex);
        return lock_ends;
    }

private:
    static int inhibit(sd_bus_message* message, void* self_pointer, sd_bus_error* error)
    {
        auto* self = static_cast<FakeLoginManager*>(self_pointer);
        const char* what = nullptr;
        const char* who = nullptr;
        const char* why = nullptr;
        const char* mode = nullptr;
        if (const int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
        const std::lock_guard guard(self->mutex);
        self->recorded.push_back({what, who, why, mode});
        if (self->refuse) {
            return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied by the test");
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        self->lock_ends.push_back(ends[0]);
        const int r = sd_bus_reply_method_return(message, "h", ends[1]);  // sends a copy
        ::close(ends[1]);
        return r;
    }

    void serve(const std::string& address, std::promise<std::string>& started)
    {
        static const sd_bus_vtable manager[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLoginManager::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = nullptr;
        int r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
        if (r >= 0) {
            r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         manager, this);
        }
        if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
        if (r < 0) {
            sd_bus_flush_close_unref(bus);
            started.set_value(std::string("the fake login manager cannot serve: ") + std::strerror(-r));
            return;
        }
        started.set_value("");
        while (!stopping) {
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            sd_bus_wait(bus, 50'000);
        }
        sd_bus_flush_close_unref(bus);
    }

    const bool refuse;
    std::atomic<bool> stopping{false};
    std::thread server;
    std::mutex mutex;
    std::vector<InhibitCall> recorded;
    std::vector<int> lock_ends;
};

// A system bus that takes the connection and never says a word: the answer is given up after its
// limit, not after the bus's own 90 s.
class SilentBus {
public:
    SilentBus()
    {
        path = fresh_dir("silent-bus") + "/socket";
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 16) == 0;
    }
    ~SilentBus() { ::close(fd); }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    std::string address() const { return "unix:path=" + path; }

    std::string path;
    int fd = -1;
    bool listening = false;
};

}  // namespace system_bus
