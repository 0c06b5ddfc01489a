// Choosing each row's firmware file with the platform's open-file dialog.
#pragma once

#include <QString>

struct MainForm;
class QPushButton;
class QWidget;

// The filter list of the open-file dialog, in the current language.
QString firmware_file_filters();

// The open-file dialog; tests put a stand-in here. Returns the chosen path, empty on cancel.
using OpenFileDialog = QString (*)(QWidget* parent, const QString& filters);
void set_open_file_dialog(OpenFileDialog dialog);  // nullptr restores the real dialog

// Asks for a file for the row of `button` (one of form.buttons); a choice is stored, shown and
// ticks the row; a cancelled dialog changes nothing.
void select_file(MainForm& form, QPushButton* button);
