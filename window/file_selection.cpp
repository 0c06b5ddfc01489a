#include "file_selection.h"

#include "app_info.h"
#include "file_label.h"
#include "main_window.h"
#include "worker_bridge.h"

#include <texts.h>
#include <update_run.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

std::array<QString, 3> file_paths;

namespace {

QString real_open_file_dialog(QWidget* parent, const QString& filters)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters);
}

OpenFileDialog open_file_dialog = real_open_file_dialog;

void show_file(std::size_t row, const QString& path)
{
    if (path.isEmpty()) {
        labels[row]->show_text(text_of("no_file_selected"));
        return;
    }
    const QString name = filename_only(path);
    labels[row]->show_text(text_of("selected_file", {{"filename", name.toStdString()}}), name);
}

}  // namespace

QString filename_only(const QString& path)
{
    QString name = path.mid(path.lastIndexOf('/') + 1);
    const auto bracket = name.indexOf('(');
    return bracket < 0 ? name : name.left(bracket);
}

QString firmware_file_filters()
{
#ifdef Q_OS_WIN
    const char* everything = "*.*";
#else
    const char* everything = "*";  // "*.*" would hide files without a dot here
#endif
    return text_of("firmware_files") + " (*.bin);;" + text_of("all_files") + " (" + everything + ")";
}

void set_open_file_dialog(OpenFileDialog dialog) { open_file_dialog = dialog ? dialog : real_open_file_dialog; }

void select_file(QPushButton* button)
{
    const auto it = std::find(buttons.begin(), buttons.end(), button);
    if (it == buttons.end()) return;
    const auto row = static_cast<std::size_t>(it - buttons.begin());
    const QString chosen = open_file_dialog(root, firmware_file_filters());
    if (chosen.isEmpty()) return;  // a cancelled dialog changes nothing
    file_paths[row] = chosen;
    show_file(row, chosen);
    labels[row]->setToolTip(chosen);
    checkboxs[row]->setChecked(true);
}

void update_language()
{
    const std::string_view code = language_code_for(language_dropdown->currentText().toStdString());
    const bool running = update_running_after([code] { set_current_language(code); });

    root->setWindowTitle(text_of("window_title", {{"version", APP_VERSION}}));
    app_menu->setTitle(text_of("menu_app"));
    app_menu->actions().at(0)->setText(text_of("menu_about"));
    app_menu->actions().at(2)->setText(text_of("menu_quit"));
    title_label->setText(text_of("title", {{"version", APP_VERSION}}));
    subtitle_label->setText(text_of("subtitle"));
    language_label->setText(text_of("language"));
    for (std::size_t i = 0; i < 3; ++i) checkboxs[i]->setText(text_of(ROW_TEXT_KEYS[i]));
    for (std::size_t i = 0; i < 3; ++i) show_file(i, file_paths[i]);
    for (auto* button : buttons) button->setText(text_of("select_firmware"));
    footer_label->setText(text_of("footer_warning"));
    about_button->setText(text_of("about"));
    if (!running) {
        // The final status of a run that has just ended may still be on its way from the worker,
        // in the language it was made in; it must not land on the ready text.
        discard_pending_statuses();
        set_status_text(text_of("ready"));
    }
    update_button->setText(text_of("start_update"));
}

void connect_file_selection()
{
    for (auto* button : buttons) QObject::connect(button, &QPushButton::clicked, [button] { select_file(button); });
    QObject::connect(language_dropdown, &QComboBox::activated, [](int) { update_language(); });
}
