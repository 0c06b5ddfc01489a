// Choosing each row's firmware file, and switching the window's language.
#pragma once

#include <QString>

#include <array>

class QPushButton;
class QWidget;

// The chosen path of each row, in row order; empty when none was chosen.
extern std::array<QString, 3> file_paths;

// What the user sees of a path: the part after the last "/", cut before its first "(".
QString filename_only(const QString& path);

// The filter list of the open-file dialog, in the current language.
QString firmware_file_filters();

// The open-file dialog; tests put a stand-in here. Returns the chosen path, empty on cancel.
using OpenFileDialog = QString (*)(QWidget* parent, const QString& filters);
void set_open_file_dialog(OpenFileDialog dialog);  // nullptr restores the real dialog

void select_file(QPushButton* button);
void update_language();

// Gives each select button its action and connects the language drop-down.
void connect_file_selection();
