// The real window on the offscreen platform, over the real hidapi library, for the end-to-end
// harness: chooses the given files through the select buttons, presses Start Update and waits
// for the run to end.
//   e2e-window ROW0 ROW1 ROW2      (a path per row, "-" for none)
// Prints "WINDOW RESULT <status line>" and the bars' values; exit status 0 when the run completed.
#include "window/file_selection.h"
#include "window/startup.h"
#include "engine/update_run.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

QString next_file;
QString chosen_file(QWidget*, const QString&) { return next_file; }

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) return 2;
    const auto form = start_main_window();
    set_open_file_dialog(chosen_file);
    for (int row = 0; row < 3; ++row) {
        if (QString(argv[row + 1]) == "-") continue;
        next_file = QString::fromLocal8Bit(argv[row + 1]);
        form->buttons[static_cast<std::size_t>(row)]->click();
    }
    form->update_button->click();

    int exit_status = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (update_running(form->threads)) return;
        QCoreApplication::processEvents();  // the last queued status texts
        const QString status = form->label4->text();
        std::printf("WINDOW RESULT %s\n", status.toUtf8().constData());
        for (auto* bar : form->progressbars) std::printf("WINDOW BAR %d/%d\n", bar->value(), bar->maximum());
        std::fflush(stdout);
        exit_status = status == "Update completed" ? 0 : 1;
        QCoreApplication::quit();
    });
    poll.start(100);
    QApplication::exec();
    abandon_run(form->threads, exit_status);
}
