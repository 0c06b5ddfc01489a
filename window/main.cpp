// Halvex Firmware Updater: the entry point.
#include "window/startup.h"

#include "engine/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::ignore_broken_pipes();  // a closed terminal or pipe must not end a transfer
    start_trace_output(TraceConsole::standard_output);
    QApplication app(argc, argv);
    const auto form = start_main_window();
    const int status = QApplication::exec();
    // A run still going on is abandoned where it stands; the process does not wait for it.
    exit_process_abandoning_run(form->threads, status);
}
