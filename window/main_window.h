// The main window and the one owner of its widgets. MainForm holds a pointer to every widget the
// rest of the window reaches, the way Qt's generated form code holds a form, and the window's
// state: the rows' check states and chosen paths.
#pragma once

#include "window/style.h"

#include "engine/update_run.h"

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

class FileLabel;
class QAction;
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

// What carries a run's changes onto the UI thread: each row's progress, coalesced until the UI
// thread shows it (the latest value wins), and the epoch of the statuses posted (a status posted
// under an older epoch is dropped).
struct WorkerBridge {
    struct RowProgress {
        std::atomic<int> maximum{0};
        std::atomic<int> value{0};
        std::atomic<bool> posted{false};
    };
    std::array<RowProgress, ROW_COUNT> rows;
    std::atomic<int> in_flight{0};  // progress events posted and not yet applied
    std::atomic<unsigned> status_epoch{0};
};

struct MainForm {
    MainForm() = default;
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;
    ~MainForm();  // the window and every widget in it

    QMainWindow* root = nullptr;
    QMenuBar* menu_bar = nullptr;
    QMenu* app_menu = nullptr;
    QAction* about_action = nullptr;
    QAction* quit_action = nullptr;
    QWidget* header_logo = nullptr;  // the logo image, or the fallback text label
    QLabel* title_label = nullptr;
    QLabel* subtitle_label = nullptr;
    QLabel* language_label = nullptr;
    QComboBox* language_dropdown = nullptr;

    // The file rows, in row order: main, UI and voice firmware.
    std::array<int, ROW_COUNT> check_vars{};    // 1 while the row's box is ticked
    std::array<QString, ROW_COUNT> file_paths;  // the chosen paths; empty when none was chosen
    std::array<QCheckBox*, ROW_COUNT> checkboxs{};
    std::array<FileLabel*, ROW_COUNT> labels{};
    std::array<QPushButton*, ROW_COUNT> buttons{};
    std::array<QProgressBar*, ROW_COUNT> progressbars{};

    QLabel* footer_label = nullptr;
    QPushButton* about_button = nullptr;
    QLabel* label4 = nullptr;  // the status line
    QPushButton* update_button = nullptr;

    // Why the last run failed, shown as the status line's tooltip and accessible description;
    // none while a run goes on, after one that did not fail, and once the ready text is back.
    std::optional<StageResult> failure;
    bool status_to_tell = false;  // a screen reader is about to be told the status line (announcements.h)

    UpdateWorkers threads;  // the update run started from this window
    WorkerBridge bridge;    // what that run posts to the UI thread
};

// Builds every widget, texted in the current language; connects nothing but each row's check
// box to its check state. Does not show the window.
std::unique_ptr<MainForm> build_main_window(const QByteArray& logo_png, const QByteArray& logo_png_2x = {});

// One file row at `grid_row` (its bar in the grid row below), bound to form.check_vars[row].
void make_row(MainForm& form, QWidget* parent, QGridLayout* grid, int grid_row, std::size_t row);

// The header: the logo made from PNG data, or the TESSMARK text when it cannot be decoded. The 2x
// rendering, when given, is what a screen with a device pixel ratio above 1 shows.
QWidget* make_header_logo(const QByteArray& png, QWidget* parent, const QByteArray& png_2x = {});
QByteArray logo_png_data();
QByteArray logo_2x_png_data();

// Top-left corner that centres a window on a screen; floor division, negative when the
// screen is smaller than the window.
QPoint centered_position(int screen_width, int screen_height, int width, int height);
void center_window(QWidget* window, int width = WINDOW_WIDTH, int height = WINDOW_HEIGHT);

// Shows a status text at once: the status sink of an update run. The status line's accessible
// name follows: what a screen reader reads of it is the status it was last told of, or could
// have been (announcements.h tells it). A status not told, a second of a countdown between those
// told, is only shown: the name keeps the second last told.
void set_status_text(MainForm& form, const QString& text);
void show_untold_status(MainForm& form, const QString& text);

// The close request and Quit: asks for confirmation while an update runs.
void on_closing(MainForm& form);
