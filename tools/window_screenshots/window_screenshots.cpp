// Renders the main window in each of the 14 languages, and the About window, to PNG files in
// the folder named on the command line: a quick way to look at every translation on screen.
#include "window/about_window.h"
#include "window/language_switch.h"
#include "window/startup.h"

#include "texts/texts.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const auto form = start_main_window();
    // A window mid-run, so every kind of text is on screen.
    form->file_paths[0] = "/home/user/firmware/main_v2.4.1.bin";
    form->file_paths[2] = "/home/user/firmware/voice_pack_2024_release_candidate.bin";
    form->progressbars[0]->setRange(0, 10);
    form->progressbars[0]->setValue(10);
    form->progressbars[2]->setRange(0, 10);
    form->progressbars[2]->setValue(4);
    for (int i = 0; i < form->language_dropdown->count(); ++i) {
        form->language_dropdown->setCurrentIndex(i);
        update_language(*form);
        set_status_text(*form, QString::fromStdString(t("wait_reconnect", {{"remaining", 180}})));
        for (int settle = 0; settle < 3; ++settle) QApplication::processEvents();
        const auto code = QString::fromUtf8(LANGUAGES[static_cast<std::size_t>(i)].code.data(), 2);
        form->root->grab().save(out.filePath("window-" + code + ".png"));
        QWidget* about = show_about(form->root);
        QApplication::processEvents();
        about->grab().save(out.filePath("about-" + code + ".png"));
        about->close();
    }
    return 0;
}
