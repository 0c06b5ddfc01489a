// The window the "keeps nothing" test drives (keeps-nothing.sh): the updater's own start-up and
// handlers with its real file dialog, over the fake HID IAP device (none is plugged in). It
// presses the first row's Select Firmware, says what the dialog opened with, types the path it
// is given into the dialog's file name box and presses Return, says what the row then holds,
// and closes the window as its close button does.
//   keeps-nothing-window FILE
#include "tests/fake_hid/fake_hid.h"

#include "window/startup.h"

#include "engine/update_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Once the dialog is up (looked for every 20 ms, `looks` times, else the window ends with status
// 3): what it opened with, then the file's path pasted into its file name box and Return pressed.
// Pasted: keys typed one by one race the box's list of completions, which on a slow machine
// comes up in time to take the Return. A dialog that has not closed 30 s later ends the window
// with status 4.
void answer_dialog(const QString& file, int looks)
{
    QTimer::singleShot(20, [file, looks] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            if (looks > 1) {
                answer_dialog(file, looks - 1);
                return;
            }
            say("no dialog came");
            QCoreApplication::exit(3);
            return;
        }
        say("dialog folder: " + dialog->directory().absolutePath());
        say("dialog history: " + dialog->history().join(' '));
        QStringList sidebar;
        for (const QUrl& place : dialog->sidebarUrls()) sidebar << place.toString();
        say("dialog sidebar: " + sidebar.join(' '));
        say(QStringLiteral("dialog view: ") + (dialog->viewMode() == QFileDialog::Detail ? "detail" : "list"));
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            say("the dialog has no file name box");
            dialog->reject();
            return;
        }
        name->setText(file);
        QTest::keyClick(name, Qt::Key_Return);
        QTimer::singleShot(30000, [dialog = QPointer<QFileDialog>(dialog)] {
            if (dialog.isNull()) return;
            say("the dialog did not take the file");
            QCoreApplication::exit(4);
        });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    fake_hid::reset();  // no device on the bus
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    const auto form = start_main_window();
    QTimer::singleShot(0, [&form, file] {
        answer_dialog(file, 2000);
        QTest::mouseClick(form->buttons[0], Qt::LeftButton);  // back once the dialog has closed
        say("row file: " + form->file_paths[0]);
        say(QStringLiteral("row ticked: ") + (form->checkboxs[0]->isChecked() ? "yes" : "no"));
        form->root->close();
    });
    const int status = QApplication::exec();
    abandon_run(form->threads, status);
}
