// halvex-flash: the whole program short of main(), so that tests can run it against the fake
// device.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr int EXIT_COMPLETED = 0;
inline constexpr int EXIT_STAGE_FAILED = 1;
inline constexpr int EXIT_BAD_USAGE = 2;
inline constexpr int EXIT_NO_DEVICE = 3;
inline constexpr int EXIT_NOT_BACK = 4;
inline constexpr int EXIT_INTERRUPTED = 130;

struct FlashIo {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool terminal = false;  // whether `out` is a terminal
    std::function<std::optional<std::string>(const char*)> environment;
    std::atomic<int>* interrupts = nullptr;             // Ctrl-C presses so far, counted by a signal handler
    std::function<void(const std::string&)> on_status;  // tests: every status text, on the run's thread
};

// Runs halvex-flash with `arguments` (those after the program's name) and returns its exit
// status. A second Ctrl-C during an update ends the process at once with 130 instead.
int flash_main(const std::vector<std::string>& arguments, const FlashIo& io);
