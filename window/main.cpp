// Halvex Firmware Updater: the entry point.
#include "window/startup.h"

#include "engine/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Before anything opens a file: a closed standard output would else be the X11 socket or the
    // device, and take the trace.
    platform::ensure_standard_descriptors();
    platform::ignore_broken_pipes();  // a closed terminal or pipe must not end a transfer
    start_trace_output({});           // standard output only; nothing is written to a file
    QApplication app(argc, argv);
    const auto form = start_main_window();
    const int status = QApplication::exec();
    // A run still going on is abandoned where it stands; the process does not wait for it.
    abandon_run(form->threads, status);
}
