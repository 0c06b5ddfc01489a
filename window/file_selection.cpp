/*
 * Finds the row a button belongs to, asks the replaceable dialog for a path, and only then changes
 * that row's path, tick, label and tooltip.
 */
#include "window/file_selection.h"

#include "window/file_dialog.h"
#include "window/file_label.h"
#include "window/main_window.h"
#include "window/text_of.h"
#include "window/window_texts.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QPushButton>

#include <algorithm>

namespace {

OpenFileDialog open_file_dialog = ask_for_file;

}  // namespace

QString firmware_file_filters()
{
#ifdef Q_OS_WIN
    const char* everything = "*.*";
#else
    const char* everything = "*";  // "*.*" would hide files without a dot here
#endif
    return text_of("firmware_files") + " (*.bin);;" + text_of("all_files") + " (" + everything + ")";
}

void set_open_file_dialog(OpenFileDialog dialog) { open_file_dialog = dialog ? dialog : ask_for_file; }

void select_file(MainForm& form, QPushButton* button)
{
    const auto it = std::find(form.buttons.begin(), form.buttons.end(), button);
    if (it == form.buttons.end()) return;
    // make_row fills these arrays under one index, so the button's position is also the row of its
    // check box and label.
    const auto row = static_cast<std::size_t>(it - form.buttons.begin());
    const QString chosen = open_file_dialog(form.root, firmware_file_filters());
    if (chosen.isEmpty()) return;  // a cancelled dialog changes nothing
    form.file_paths[row] = chosen;
    // If the box was clear, this emits toggled, whose handler sets check_vars[row] to 1.
    form.checkboxs[row]->setChecked(true);
    show_file(form, row);
    form.labels[row]->setToolTip(chosen);
}
