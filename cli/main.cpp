// halvex-flash: the command-line flasher.
#include "cli/flash.h"

#include "engine/platform.h"

namespace {

SignalInbox signals;

void post_signal(platform::StopSignal signal) { signals.post(signal); }

}  // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard output or error would else be the device,
    // and take the progress lines and the trace.
    platform::ensure_standard_descriptors();
    platform::use_utf8_console();
    platform::watch_stop_signals(post_signal);
    auto arguments = platform::utf8_arguments(argc, argv);
    arguments.erase(arguments.begin());
    FlashIo io;
    io.console = console_facts_of_process();
    io.signals = &signals;
    return flash_main(arguments, io);
}
