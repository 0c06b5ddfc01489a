// The main window: its widgets and the registries through which the rest of the window reaches
// the three file rows.
#pragma once

#include <texts.h>

#include <QByteArray>
#include <QFont>
#include <QPoint>
#include <QString>

#include <array>
#include <tuple>

class FileLabel;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QWidget;

// The check box text of each file row, in row order.
inline constexpr std::array<const char*, 3> ROW_TEXT_KEYS = {"main_firmware", "ui_firmware", "voice_firmware"};

// The text of `key` in the current language, for a widget.
QString text_of(std::string_view key, std::initializer_list<TextValue> values = {});

// Names the faces that stand in for Helvetica where it is not installed; called before any widget is made.
void choose_helvetica_stand_ins();

// The window's typeface at a size in points.
QFont helvetica(int points, bool bold = false);

// Registries, in row order (main, UI, voice firmware); filled once by build_main_window.
extern std::array<int, 3> check_vars;
extern std::array<QCheckBox*, 3> checkboxs;
extern std::array<FileLabel*, 3> labels;
extern std::array<QPushButton*, 3> buttons;
extern std::array<QProgressBar*, 3> progressbars;

extern QMainWindow* root;
extern QMenuBar* menu_bar;
extern QMenu* app_menu;
extern QWidget* header_logo;  // the logo image, or the fallback text label
extern QLabel* title_label;
extern QLabel* subtitle_label;
extern QLabel* language_label;
extern QComboBox* language_dropdown;
extern QLabel* footer_label;
extern QPushButton* about_button;
extern QLabel* label4;  // the status line
extern QPushButton* update_button;

// The whole start-up short of the event loop: builds the window in English, connects every
// handler, centres and shows it.
void start_main_window();

// Builds every widget with English texts (start-up steps 1 to 14).
void build_main_window(const QByteArray& logo_png);

// One file row at `grid_row` (its bar in the grid row below), bound to check_vars[row].
std::tuple<QCheckBox*, FileLabel*, QPushButton*, QProgressBar*> make_row(QWidget* parent, QGridLayout* grid,
                                                                         int grid_row, const QString& text,
                                                                         std::size_t row);

// Top-left corner that centres a window on a screen; floor division, negative when the
// screen is smaller than the window.
QPoint centered_position(int screen_width, int screen_height, int width, int height);
void center_window(QWidget* window, int width = 840, int height = 820);

// The close request and Quit: asks for confirmation while an update runs.
void on_closing();

// Shows a status text at once; the status sink of an update run.
void set_status_text(const QString& text);

// The Start Update handler.
void start_update_pressed();

// The header: the logo made from PNG data, or the TESSMARK text when it cannot be decoded.
QWidget* make_header_logo(const QByteArray& png, QWidget* parent);
QByteArray logo_png_data();
