// halvex-flash: the command-line flasher.
#include "cli/flash.h"

#include "engine/platform.h"

#include <atomic>

namespace {

std::atomic<int> interrupts{0};  // lock-free, so a signal handler may count on it

void count_interrupt() { interrupts++; }

}  // namespace

int main(int argc, char** argv)
{
    platform::ignore_broken_pipes();  // a closed pipe must not end a transfer
    platform::use_utf8_console();
    platform::on_interrupt(count_interrupt);
    auto arguments = platform::utf8_arguments(argc, argv);
    arguments.erase(arguments.begin());
    FlashIo io;
    io.terminal = platform::is_terminal(stdout);
    io.interrupts = &interrupts;
    return flash_main(arguments, io);
}
