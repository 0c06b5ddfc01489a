// Halvex Firmware Updater: the entry point.
#include "main_window.h"

#include <update_run.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    start_main_window();
    const int status = QApplication::exec();
    // A run still going on is abandoned where it stands; the process does not wait for it.
    exit_process_abandoning_run(status);
}
