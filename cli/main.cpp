// halvex-flash: the command-line flasher.
#include "cli/flash.h"

#include "os/platform.h"
#include "os/terminal.h"

namespace {

ServiceInbox signals;  // the run's one way to be woken, signals among what wakes it

void post_signal(os::StopSignal signal) { signals.post(signal); }

}  // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard output or error would else be the device,
    // and take the progress lines and the trace.
    os::ensure_standard_descriptors();
    os::use_utf8_console();
    os::watch_stop_signals(post_signal);
    auto arguments = os::utf8_arguments(argc, argv);
    arguments.erase(arguments.begin());
    FlashIo io;
    io.console = console_facts_of_process();
    io.signals = &signals;
    return flash_main(arguments, io);
}
