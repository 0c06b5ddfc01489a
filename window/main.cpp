// Halvex Firmware Updater: the entry point.
#include "window/startup.h"

#include "os/platform.h"
#include "engine/trace.h"
#include "engine/update_run.h"

#include <QApplication>

int main(int, char** argv)
{
    // Before anything opens a file: a closed standard output would else be the X11 socket or the
    // device, and take the trace.
    os::ensure_standard_descriptors();
    os::ignore_file_signals();  // a closed terminal or pipe must not end a transfer
    start_trace_output({});     // standard output only; nothing is written to a file
    // The window takes no command line: Qt is given the program's name alone, so that none of
    // its own options (-platform, -style, ...) can change it either.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    const auto form = start_main_window();
    const int status = QApplication::exec();
    // A run still going on is abandoned where it stands; the process does not wait for it.
    abandon_run(form->threads, status);
}
