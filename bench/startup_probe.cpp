// Start-up time to the first painted window and resident memory when idle: the updater's
// window (as main() builds it) or, with --bare, a plain Qt Widgets window of the same size (the
// floor); --bare-text adds one label to it, so that the floor loads fonts too. --face FAMILY puts
// FAMILY first among the stand-ins for Helvetica, to compare faces.
#include "window/startup.h"
#include "window/style.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Wall-clock time in nanoseconds; the launcher notes the same clock just before it starts us.
long long wall_ns()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// CPU time of the whole process so far, threads and kernel time included: steadier than wall time
// on a busy machine, since waiting for the display or the disk does not count.
double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct FirstPaint : QObject {
    long long at = -1;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0) at = wall_ns();
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    const bool bare_text = argc > 1 && std::strcmp(argv[1], "--bare-text") == 0;
    QApplication app(argc, argv);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--face") == 0)
            QFont::insertSubstitution("Helvetica", QString::fromLocal8Bit(argv[i + 1]));
    FirstPaint paint;
    QWidget* window = nullptr;  // lives until the process ends
    std::unique_ptr<MainForm> form;
    if (bare || bare_text) {
        window = new QWidget;
        if (bare_text) new QLabel("Ready", window);  // the same, with one line of text to draw
        window->setFixedSize(840, 820);
        window->installEventFilter(&paint);
        window->show();
    } else {
        form = start_main_window();  // shows the window; painting starts in the event loop
        form->root->centralWidget()->installEventFilter(&paint);
        window = form->root;
    }
    const char* name = bare ? "bare" : bare_text ? "bare+text" : "updater";
    QTimer::singleShot(1500, [&] {
        std::printf("%s first_paint_ns=%lld idle_rss_kib=%ld cpu_ms=%.1f face=%s\n", name, paint.at, rss_kib(),
                    cpu_ms(), qPrintable(QFontInfo(helvetica(11)).family().replace(' ', '_')));
        QCoreApplication::quit();
    });
    QApplication::exec();
    std::fflush(stdout);
    std::_Exit(0);
}
