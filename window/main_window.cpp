#include "main_window.h"

#include "about_window.h"
#include "app_info.h"
#include "file_label.h"
#include "file_selection.h"
#include "worker_bridge.h"

#include <texts.h>
#include <update_run.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <algorithm>

std::array<int, 3> check_vars{};
std::array<QCheckBox*, 3> checkboxs{};
std::array<FileLabel*, 3> labels{};
std::array<QPushButton*, 3> buttons{};
std::array<QProgressBar*, 3> progressbars{};

QMainWindow* root = nullptr;
QMenuBar* menu_bar = nullptr;
QMenu* app_menu = nullptr;
QWidget* header_logo = nullptr;
QLabel* title_label = nullptr;
QLabel* subtitle_label = nullptr;
QLabel* language_label = nullptr;
QComboBox* language_dropdown = nullptr;
QLabel* footer_label = nullptr;
QPushButton* about_button = nullptr;
QLabel* label4 = nullptr;
QPushButton* update_button = nullptr;

namespace {

constexpr const char* ACCENT = "#ff6b1a";
constexpr int WRAP_WIDTH = 700;
constexpr int PROGRESS_HEIGHT = 18;

// Qt asks for a subclass to hear the window's close request.
class MainWindow : public QMainWindow {
protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();  // on_closing decides
        on_closing();
    }
};

QLabel* make_label(const QString& text, const char* fg, const char* bg, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(fg, bg));
    return label;
}

QPushButton* make_flat_button(const QString& text, const QFont& font, const char* fg, const char* bg,
                              const char* active_fg, const char* active_bg, int pad_x, int pad_y, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; padding: %5px %6px; }"
                                  "QPushButton:hover, QPushButton:pressed { color: %3; background: %4; }")
                              .arg(fg, bg, active_fg, active_bg)
                              .arg(pad_y)
                              .arg(pad_x));
    return button;
}

// A full-width band of the window background with the given margins.
QWidget* make_band(QWidget* parent, QLayout* layout, int horizontal, int above, int below, const char* bg = "#111111")
{
    auto* band = new QWidget(parent);
    band->setObjectName("band");
    band->setAttribute(Qt::WA_StyledBackground);
    band->setStyleSheet(QString("QWidget#band { background: %1; }").arg(bg));
    layout->setContentsMargins(horizontal, above, horizontal, below);
    layout->setSpacing(0);
    band->setLayout(layout);
    return band;
}

// A line centred in the band and wrapped at 700 pixels: the band's width less the label's
// inner margins leaves exactly the wrap width.
QLabel* make_wrapped_line(QVBoxLayout* into, const QString& text, const char* fg, const QFont& font, int horizontal,
                          int above, int below, QWidget* parent)
{
    auto* layout = new QVBoxLayout;
    auto* band = make_band(parent, layout, horizontal, above, below);
    auto* label = make_label(text, fg, "#111111", font, band);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    const int inner = std::max(0, (WINDOW_WIDTH - 2 * horizontal - WRAP_WIDTH) / 2);
    label->setContentsMargins(inner, 0, inner, 0);
    layout->addWidget(label);
    into->addWidget(band);
    return label;
}

void apply_progress_look(QProgressBar* bar)
{
    // A flat look of its own: the trough and the bar in the window's colours on every platform.
    bar->setStyleSheet(
        "QProgressBar { background: #333333; border: none; }"
        "QProgressBar::chunk { background: #ff6b1a; }");
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(PROGRESS_HEIGHT);
}

QByteArray resource_data(const char* path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QIcon window_icon()
{
    // Title bars and task switchers show 16 to 64 pixels; the desktop entry has the large icon.
    // Naming the format spares the probing of every image plugin.
    QPixmap icon;
    if (!icon.loadFromData(resource_data(":/assets/icon-64.png"), "PNG")) return {};
    return QIcon(icon);
}

// The status line keeps its wrapped lines centred on each other while the block sits left.
void fit_status_label()
{
    const QFontMetrics metrics(label4->font());
    const int natural = metrics.horizontalAdvance(label4->text()) + 8;
    label4->setFixedWidth(std::min(WRAP_WIDTH, std::max(natural, 1)));
}

}  // namespace

QString text_of(std::string_view key, std::initializer_list<TextValue> values)
{
    return QString::fromStdString(t(key, values));
}

void choose_helvetica_stand_ins()
{
    // Where Helvetica itself is missing, a face with its metrics stands in: Liberation Sans, or Arial
    // on Windows. Named here rather than left to fontconfig's alias, which the sans-serif style hint
    // below overrides in favour of whatever sans face the desktop prefers.
    QFont::insertSubstitutions("Helvetica", {"Liberation Sans", "Arial"});
}

QFont helvetica(int points, bool bold)
{
    QFont font("Helvetica", points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QPoint centered_position(int screen_width, int screen_height, int width, int height)
{
    auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {floor_half(screen_width - width), floor_half(screen_height - height)};
}

void center_window(QWidget* window, int width, int height)
{
    QApplication::processEvents();  // let pending layout take effect
    const QSize screen =
        window->screen() ? window->screen()->geometry().size() : QGuiApplication::primaryScreen()->geometry().size();
    window->resize(width, height);
    window->move(centered_position(screen.width(), screen.height(), width, height));
}

QByteArray logo_png_data() { return resource_data(":/assets/logo.png"); }

QWidget* make_header_logo(const QByteArray& png, QWidget* parent)
{
    QPixmap logo;
    if (!png.isEmpty() && logo.loadFromData(png, "PNG")) {
        auto* label = new QLabel(parent);
        label->setPixmap(logo);
        label->setStyleSheet("QLabel { background: #000000; }");
        return label;
    }
    return make_label(text_of("logo_fallback"), ACCENT, "#000000", helvetica(30, true), parent);
}

std::tuple<QCheckBox*, FileLabel*, QPushButton*, QProgressBar*> make_row(QWidget* parent, QGridLayout* grid,
                                                                         int grid_row, const QString& text,
                                                                         std::size_t row)
{
    auto* check = new QCheckBox(text, parent);
    check->setFont(helvetica(12, true));
    QPalette palette = check->palette();
    // Fusion draws the indicator's frame from Window and its interior from Base.
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Window, QColor("#b0b0b0"));
    palette.setColor(QPalette::Base, QColor("#111111"));
    palette.setColor(QPalette::Text, Qt::white);
    check->setPalette(palette);
    check->setContentsMargins(0, 10, 0, 10);
    QObject::connect(check, &QCheckBox::toggled, [row](bool on) { check_vars[row] = on ? 1 : 0; });

    // The check box and the select button keep their whole texts; the file label between them
    // yields the width they need.
    check->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    auto* file_label = new FileLabel(parent);
    file_label->setFont(helvetica(10));
    file_label->setStyleSheet("QLabel { color: #dddddd; background: #1b1b1b; margin: 10px 0px; padding: 0px 10px; }");
    file_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    file_label->show_text(text_of("no_file_selected"));

    auto* select = make_flat_button(text_of("select_firmware"), helvetica(11, true), "#000000", ACCENT, "#000000",
                                    "#ff853d", 14, 6, parent);
    select->setStyleSheet(select->styleSheet() + "QPushButton { margin: 10px 0px; }");
    select->setSizePolicy(QSizePolicy::Minimum, select->sizePolicy().verticalPolicy());

    auto* bar = new QProgressBar(parent);
    apply_progress_look(bar);

    grid->addWidget(check, grid_row, 0, Qt::AlignLeft);
    grid->addWidget(file_label, grid_row, 1);
    grid->addWidget(select, grid_row, 2);
    grid->addWidget(bar, grid_row + 1, 0, 1, 3);
    grid->setRowMinimumHeight(grid_row + 1, PROGRESS_HEIGHT + 8);
    grid->setAlignment(bar, Qt::AlignTop);
    return {check, file_label, select, bar};
}

void build_main_window(const QByteArray& logo_png)
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    choose_helvetica_stand_ins();

    // 1. The window.
    root = new MainWindow;
    root->setWindowTitle(text_of("window_title", {{"version", APP_VERSION}}));
    root->setWindowIcon(window_icon());
    root->setStyleSheet("QMainWindow { background: #111111; }");
    root->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);

    // 2. The menu: About, a separator, Quit.
    menu_bar = root->menuBar();
    app_menu = menu_bar->addMenu(text_of("menu_app"));
    app_menu->setTearOffEnabled(false);
    app_menu->addAction(text_of("menu_about"));
    app_menu->addSeparator();
    QObject::connect(app_menu->addAction(text_of("menu_quit")), &QAction::triggered, [] { on_closing(); });

    // 3. The check states.
    check_vars = {0, 0, 0};

    auto* central = new QWidget(root);
    central->setObjectName("central");
    central->setAttribute(Qt::WA_StyledBackground);
    central->setStyleSheet("QWidget#central { background: #111111; }");
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    root->setCentralWidget(central);

    // 4. Header band with the logo.
    auto* header_layout = new QVBoxLayout;
    auto* header = make_band(central, header_layout, 24, 18, 10, "#000000");
    header_logo = make_header_logo(logo_png, header);
    header_layout->addWidget(header_logo, 0, Qt::AlignHCenter);
    column->addWidget(header);

    // 5, 6. Title and instruction line.
    title_label = make_wrapped_line(column, text_of("title", {{"version", APP_VERSION}}), ACCENT, helvetica(18, true),
                                    28, 14, 6, central);
    subtitle_label = make_wrapped_line(column, text_of("subtitle"), "#dddddd", helvetica(11), 28, 0, 14, central);

    // 7. Language row. Each band's widgets are made inside it, so none is reparented later.
    auto* language_row = new QHBoxLayout;
    auto* language_band = make_band(central, language_row, 28, 0, 10);
    column->addWidget(language_band);
    language_label = make_label(text_of("language"), "#dddddd", "#111111", helvetica(10), language_band);
    language_row->addWidget(language_label);
    language_row->addSpacing(8);
    language_dropdown = new QComboBox(language_band);
    language_dropdown->setEditable(false);
    QStringList names;
    for (const auto& language : LANGUAGES)
        names << QString::fromUtf8(language.display_name.data(), static_cast<qsizetype>(language.display_name.size()));
    language_dropdown->addItems(names);
    language_dropdown->setCurrentText("English");
    language_dropdown->setMinimumContentsLength(22);
    language_dropdown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    language_row->addWidget(language_dropdown);
    language_row->addStretch(1);

    // 8-10. Content area with the three file rows.
    auto* content = new QWidget(central);
    content->setObjectName("content");
    content->setAttribute(Qt::WA_StyledBackground);
    content->setStyleSheet("QWidget#content { background: #111111; }");
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(28, 0, 28, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    for (std::size_t i = 0; i < 3; ++i)
        std::tie(checkboxs[i], labels[i], buttons[i], progressbars[i]) =
            make_row(content, grid, static_cast<int>(2 * i), text_of(ROW_TEXT_KEYS[i]), i);
    grid->setRowStretch(6, 1);
    column->addWidget(content, 1);

    // 11. Warning line and About button.
    auto* info_row = new QHBoxLayout;
    auto* info_band = make_band(central, info_row, 28, 0, 10);
    column->addWidget(info_band);
    footer_label = make_label(text_of("footer_warning"), "#999999", "#111111", helvetica(9), info_band);
    footer_label->setWordWrap(true);
    footer_label->setMaximumWidth(560);
    footer_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    info_row->addWidget(footer_label, 1);
    info_row->addStretch(0);
    about_button =
        make_flat_button(text_of("about"), helvetica(9), "#000000", ACCENT, "#ffffff", "#444444", 12, 4, info_band);
    info_row->addWidget(about_button, 0, Qt::AlignVCenter);

    // 12. Status line.
    auto* status_row = new QHBoxLayout;
    auto* status_band = make_band(central, status_row, 28, 0, 10);
    auto* status_fill = new QWidget(status_band);
    status_fill->setObjectName("statusfill");
    status_fill->setAttribute(Qt::WA_StyledBackground);
    status_fill->setStyleSheet("QWidget#statusfill { background: #000000; }");
    auto* status_fill_layout = new QHBoxLayout(status_fill);
    status_fill_layout->setContentsMargins(0, 0, 0, 0);
    label4 = make_label(text_of("ready"), ACCENT, "#000000", helvetica(11), status_fill);
    label4->setWordWrap(true);
    label4->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    status_fill_layout->addWidget(label4, 0, Qt::AlignLeft);
    status_fill_layout->addStretch(1);
    status_row->addWidget(status_fill, 1);
    column->addWidget(status_band);
    fit_status_label();

    // 13. Start Update.
    auto* button_row = new QHBoxLayout;
    auto* button_band = make_band(central, button_row, 28, 0, 24);
    column->addWidget(button_band);
    update_button = make_flat_button(text_of("start_update"), helvetica(13, true), "#000000", ACCENT, "#000000",
                                     "#ff853d", 28, 12, button_band);
    button_row->addWidget(update_button, 1);
    QObject::connect(update_button, &QPushButton::clicked, [] { start_update_pressed(); });
}

void set_status_text(const QString& text)
{
    label4->setText(text);
    fit_status_label();
    label4->repaint();
}

void start_update_pressed()
{
    FileList files;
    for (std::size_t i = 0; i < files.size(); ++i) files[i] = file_paths[i].toStdString();
    shaolu(check_vars, files);
}

void on_closing()
{
    if (update_running()) {
        auto answer =
            QMessageBox::question(root, text_of("update_in_progress_title"), text_of("update_in_progress_message"),
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) return;
    }
    root->hide();
    QCoreApplication::quit();  // main then leaves the process, abandoning a run
}

void start_main_window()
{
    build_main_window(logo_png_data());
    install_worker_bridge();
    connect_file_selection();
    connect_about();
    center_window(root, WINDOW_WIDTH, WINDOW_HEIGHT);
    root->show();
}
