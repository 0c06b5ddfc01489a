// Start-up time to the first painted window and resident memory when idle: the updater's
// window (as main() builds it) or, with --bare, a plain Qt Widgets window of the same size (the floor).
#include <main_window.h>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Seconds since this process started, from the kernel's own record of its start time.
double seconds_since_process_start()
{
    std::ifstream stat_file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return uptime - started;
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
    double at = -1;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && at < 0) at = seconds_since_process_start();
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const bool bare = argc > 1 && std::strcmp(argv[1], "--bare") == 0;
    QApplication app(argc, argv);
    FirstPaint paint;
    QWidget* window = nullptr;  // lives until the process ends
    if (bare) {
        window = new QWidget;
        window->setFixedSize(840, 820);
        window->installEventFilter(&paint);
        window->show();
    } else {
        start_main_window();  // shows the window; painting starts in the event loop
        root->centralWidget()->installEventFilter(&paint);
        window = root;
    }
    QTimer::singleShot(1500, [&] {
        std::printf("%s first_paint_ms=%.0f idle_rss_kib=%ld\n", bare ? "bare" : "updater", paint.at * 1000, rss_kib());
        QCoreApplication::quit();
    });
    QApplication::exec();
    std::fflush(stdout);
    std::_Exit(0);
}
