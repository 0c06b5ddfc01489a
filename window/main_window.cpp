#include "window/main_window.h"

#include "window/accessible_roles.h"
#include "window/announcements.h"
#include "window/file_label.h"
#include "window/style.h"
#include "window/text_of.h"
#include "window/toolkit_translations.h"

#include "texts/texts.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int WRAP_WIDTH = 700;
constexpr int FOOTER_WRAP_WIDTH = 560;
constexpr int PROGRESS_HEIGHT = 18;

QString style_sheet(const char* widget, const char* fg, const char* bg)
{
    return QString("%1 { color: %2; background: %3; }").arg(widget, fg, bg);
}

QLabel* make_label(const char* fg, const char* bg, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setStyleSheet(style_sheet("QLabel", fg, bg));
    return label;
}

struct ButtonLook {
    const char* fg;
    const char* bg;
    const char* active_fg;
    const char* active_bg;
    int pad_x;
    int pad_y;
};

// The focus mark is the button's border: transparent, in the button's own colour, until the
// button has the focus, and taken from its padding, so that the button keeps its size.
QPushButton* make_flat_button(const QFont& font, const ButtonLook& look, QWidget* parent, const QString& extra = {})
{
    auto* button = new QPushButton(parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QString("QPushButton { color: %1; background: %2; border: %8px solid transparent; padding: %5px %6px; %7 }"
                "QPushButton:hover, QPushButton:pressed { color: %3; background: %4; }"
                "QPushButton:focus { border-color: %9; }")
            .arg(look.fg, look.bg, look.active_fg, look.active_bg)
            .arg(look.pad_y - FOCUS_MARK_WIDTH)
            .arg(look.pad_x - FOCUS_MARK_WIDTH)
            .arg(extra)
            .arg(FOCUS_MARK_WIDTH)
            .arg(colour::FOCUS_MARK));
    return button;
}

// The language drop-down changes only when it is meant to: the wheel turns it only once it has
// the focus (which a click or Tab gives it, the wheel not); without, the wheel goes on to the
// window beneath. Its arrow keys are the combo box's own. A language chosen in place, by a key or
// the wheel, is told to a screen reader; one chosen from the open list is heard as the list
// closes and the focus comes back.
class LanguageDropDown : public QComboBox {
public:
    explicit LanguageDropDown(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int before = currentIndex();
        QComboBox::keyPressEvent(event);
        if (currentIndex() != before) tell_new_value(this);
    }

    void wheelEvent(QWheelEvent* event) override
    {
        if (!hasFocus()) {
            event->ignore();
            return;
        }
        const int before = currentIndex();
        QComboBox::wheelEvent(event);
        if (currentIndex() != before) tell_new_value(this);
    }
};

// The logo label: the 1x rendering as its pixmap, which also sizes it; on a screen of more than
// one device pixel per pixel it paints the 2x rendering instead, smoothly scaled to the ratio, so
// that it stays sharp at 125 %, 150 % and 200 %. The 2x image is decoded only when such a screen
// first asks for it.
class LogoLabel : public QLabel {
public:
    LogoLabel(const QPixmap& logo, QByteArray png_2x, QWidget* parent) : QLabel(parent), png_2x(std::move(png_2x))
    {
        setPixmap(logo);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QPixmap* sharp = sharp_logo();
        if (sharp == nullptr) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize size = pixmap().deviceIndependentSize().toSize();
        painter.drawPixmap(QStyle::alignedRect(layoutDirection(), alignment(), size, contentsRect()), *sharp);
    }

private:
    const QPixmap* sharp_logo()
    {
        if (devicePixelRatioF() <= 1.0 || png_2x.isEmpty()) return nullptr;
        if (logo_2x.isNull()) {
            if (!logo_2x.loadFromData(png_2x, "PNG")) png_2x.clear();  // no 2x: the 1x, scaled
            logo_2x.setDevicePixelRatio(2.0);
        }
        return logo_2x.isNull() ? nullptr : &logo_2x;
    }

    QByteArray png_2x;
    QPixmap logo_2x;
};

// A widget that paints its own background colour.
QWidget* make_filled(QWidget* parent, const char* name, const char* bg)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("QWidget#%1 { background: %2; }").arg(name, bg));
    return widget;
}

// A full-width band of the window background with the given margins.
QWidget* make_band(QVBoxLayout* column, QLayout* layout, int horizontal, int above, int below,
                   const char* bg = colour::WINDOW)
{
    auto* band = make_filled(column->parentWidget(), "band", bg);
    layout->setContentsMargins(horizontal, above, horizontal, below);
    layout->setSpacing(0);
    band->setLayout(layout);
    column->addWidget(band);
    return band;
}

// A line centred in its band and wrapped at 700 pixels: the band's width less the label's inner
// margins leaves exactly the wrap width.
QLabel* make_wrapped_line(QVBoxLayout* column, const char* fg, const QFont& font, int above, int below)
{
    constexpr int horizontal = 28;
    auto* layout = new QVBoxLayout;
    auto* band = make_band(column, layout, horizontal, above, below);
    auto* label = make_label(fg, colour::WINDOW, font, band);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    const int inner = std::max(0, (WINDOW_WIDTH - 2 * horizontal - WRAP_WIDTH) / 2);
    label->setContentsMargins(inner, 0, inner, 0);
    layout->addWidget(label);
    return label;
}

QProgressBar* make_progress_bar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // A flat look of its own: the trough and the bar in the window's colours on every platform.
    bar->setStyleSheet(QString("QProgressBar { background: %1; border: none; }"
                               "QProgressBar::chunk { background: %2; }")
                           .arg(colour::TROUGH, colour::ACCENT));
    bar->setOrientation(Qt::Horizontal);
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(PROGRESS_HEIGHT);
    return bar;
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
void fit_status_label(QLabel* label)
{
    const QFontMetrics metrics(label->font());
    const int natural = metrics.horizontalAdvance(label->text()) + 8;
    label->setFixedWidth(std::min(WRAP_WIDTH, std::max(natural, 1)));
}

void make_window(MainForm& form)
{
    form.root = new QMainWindow;
    form.root->setWindowIcon(window_icon());
    form.root->setStyleSheet(QString("QMainWindow { background: %1; }").arg(colour::WINDOW));
    form.root->setFixedSize(WINDOW_WIDTH, WINDOW_HEIGHT);
}

// One menu: About (F1), a separator, Quit (Ctrl+Q). The menu shows the keys beside the items.
void make_menu(MainForm& form)
{
    form.menu_bar = form.root->menuBar();
    form.menu_bar->setStyleSheet(menu_style_sheet());
    form.app_menu = form.menu_bar->addMenu(QString());
    form.app_menu->setTearOffEnabled(false);
    form.about_action = form.app_menu->addAction(QString());
    form.about_action->setShortcut(QKeySequence(Qt::Key_F1));
    form.app_menu->addSeparator();
    form.quit_action = form.app_menu->addAction(QString());
    form.quit_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The keys work in an About window too, as in this one; a modal dialog still holds them off.
    for (QAction* action : {form.about_action, form.quit_action}) action->setShortcutContext(Qt::ApplicationShortcut);
}

void make_header_band(MainForm& form, QVBoxLayout* column, const QByteArray& logo_png, const QByteArray& logo_png_2x)
{
    auto* layout = new QVBoxLayout;
    auto* header = make_band(column, layout, 24, 18, 10, colour::BLACK);
    form.header_logo = make_header_logo(logo_png, header, logo_png_2x);
    layout->addWidget(form.header_logo, 0, Qt::AlignHCenter);
}

void make_title_lines(MainForm& form, QVBoxLayout* column)
{
    form.title_label = make_wrapped_line(column, colour::ACCENT, helvetica(18, true), 14, 6);
    form.subtitle_label = make_wrapped_line(column, colour::LIGHT_TEXT, helvetica(11), 0, 14);
}

// Each band's widgets are made inside it, so none is reparented later.
void make_language_band(MainForm& form, QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    auto* band = make_band(column, row, 28, 0, 10);
    form.language_label = make_label(colour::LIGHT_TEXT, colour::WINDOW, helvetica(10), band);
    row->addWidget(form.language_label);
    row->addSpacing(8);
    // Not the label's buddy: Orca would then call the drop-down by the label and leave its value
    // unsaid; it hears the label as the drop-down's description (window_texts.cpp).
    form.language_dropdown = new LanguageDropDown(band);
    form.language_dropdown->setEditable(false);
    QStringList names;
    for (const auto& language : LANGUAGES)
        names << QString::fromUtf8(language.display_name.data(), static_cast<qsizetype>(language.display_name.size()));
    form.language_dropdown->addItems(names);
    form.language_dropdown->setCurrentText("English");
    form.language_dropdown->setMinimumContentsLength(22);
    form.language_dropdown->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    row->addWidget(form.language_dropdown);
    row->addStretch(1);
}

// The three file rows, their bars in the grid rows between them.
void make_content_area(MainForm& form, QVBoxLayout* column)
{
    auto* content = make_filled(column->parentWidget(), "content", colour::WINDOW);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(28, 0, 28, 16);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    for (std::size_t row = 0; row < ROW_COUNT; ++row) make_row(form, content, grid, static_cast<int>(2 * row), row);
    grid->setRowStretch(2 * ROW_COUNT, 1);
    column->addWidget(content, 1);
}

// The warning line and the About button.
void make_info_band(MainForm& form, QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    auto* band = make_band(column, row, 28, 0, 10);
    form.footer_label = make_label(colour::FOOTER_TEXT, colour::WINDOW, helvetica(9), band);
    form.footer_label->setWordWrap(true);
    form.footer_label->setMaximumWidth(FOOTER_WRAP_WIDTH);
    form.footer_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(form.footer_label, 1);
    row->addStretch(0);
    form.about_button = make_flat_button(
        helvetica(9), {colour::BLACK, colour::ACCENT, colour::WHITE, colour::ABOUT_ACTIVE, 12, 4}, band);
    row->addWidget(form.about_button, 0, Qt::AlignVCenter);
}

void make_status_band(MainForm& form, QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    auto* band = make_band(column, row, 28, 0, 10);
    auto* fill = make_filled(band, "statusfill", colour::BLACK);
    give_accessible_role(fill, QAccessible::StatusBar);
    auto* fill_layout = new QHBoxLayout(fill);
    fill_layout->setContentsMargins(0, 0, 0, 0);
    form.label4 = make_label(colour::ACCENT, colour::BLACK, helvetica(11), fill);
    give_accessible_role(form.label4, QAccessible::Notification);
    form.label4->setWordWrap(true);
    form.label4->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    fill_layout->addWidget(form.label4, 0, Qt::AlignLeft);
    fill_layout->addStretch(1);
    row->addWidget(fill, 1);
}

void make_button_band(MainForm& form, QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    auto* band = make_band(column, row, 28, 0, 24);
    form.update_button = make_flat_button(
        helvetica(13, true), {colour::BLACK, colour::ACCENT, colour::BLACK, colour::ACCENT_ACTIVE, 28, 12}, band);
    row->addWidget(form.update_button, 1);
}

}  // namespace

MainForm::~MainForm() { delete root; }

std::unique_ptr<MainForm> build_main_window(const QByteArray& logo_png, const QByteArray& logo_png_2x)
{
    QApplication::setStyle(make_window_style());
    choose_helvetica_stand_ins();

    auto form = std::make_unique<MainForm>();
    make_window(*form);
    make_menu(*form);

    auto* central = make_filled(form->root, "central", colour::WINDOW);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    form->root->setCentralWidget(central);

    make_header_band(*form, column, logo_png, logo_png_2x);
    make_title_lines(*form, column);
    make_language_band(*form, column);
    // Qt's own words follow the drop-down, which starts at English, never the system's language.
    install_toolkit_translation(language_code_for(form->language_dropdown->currentText().toStdString()));
    make_content_area(*form, column);
    make_info_band(*form, column);
    make_status_band(*form, column);
    make_button_band(*form, column);
    return form;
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
QByteArray logo_2x_png_data() { return resource_data(":/assets/logo@2x.png"); }

QWidget* make_header_logo(const QByteArray& png, QWidget* parent, const QByteArray& png_2x)
{
    QPixmap logo;
    if (!png.isEmpty() && logo.loadFromData(png, "PNG")) {
        auto* label = new LogoLabel(logo, png_2x, parent);
        label->setStyleSheet(QString("QLabel { background: %1; }").arg(colour::BLACK));
        return label;
    }
    auto* fallback = make_label(colour::ACCENT, colour::BLACK, helvetica(30, true), parent);
    fallback->setText(text_of("logo_fallback"));  // the same in every language
    return fallback;
}

void make_row(MainForm& form, QWidget* parent, QGridLayout* grid, int grid_row, std::size_t row)
{
    auto* check = new QCheckBox(parent);
    check->setFont(helvetica(12, true));
    QPalette palette = check->palette();
    // Fusion draws the indicator's frame from Window and its interior from Base.
    palette.setColor(QPalette::WindowText, QColor(colour::WHITE));
    palette.setColor(QPalette::Window, QColor(colour::INDICATOR_FRAME));
    palette.setColor(QPalette::Base, QColor(colour::WINDOW));
    palette.setColor(QPalette::Text, QColor(colour::WHITE));
    check->setPalette(palette);
    check->setContentsMargins(0, 10, 0, 10);
    QObject::connect(check, &QCheckBox::toggled, [&form, row](bool on) { form.check_vars[row] = on ? 1 : 0; });
    // The check box and the select button keep their whole texts; the file label between them
    // yields the width they need.
    check->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    auto* file_label = new FileLabel(parent);
    file_label->setFont(helvetica(10));
    file_label->setStyleSheet(QString("QLabel { color: %1; background: %2; margin: 10px 0px; padding: 0px 10px; }")
                                  .arg(colour::LIGHT_TEXT, colour::FILE_LABEL));
    file_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* select = make_flat_button(helvetica(11, true),
                                    {colour::BLACK, colour::ACCENT, colour::BLACK, colour::ACCENT_ACTIVE, 14, 6},
                                    parent, "margin: 10px 0px;");
    select->setSizePolicy(QSizePolicy::Minimum, select->sizePolicy().verticalPolicy());

    auto* bar = make_progress_bar(parent);

    grid->addWidget(check, grid_row, 0, Qt::AlignLeft);
    grid->addWidget(file_label, grid_row, 1);
    grid->addWidget(select, grid_row, 2);
    grid->addWidget(bar, grid_row + 1, 0, 1, 3);
    grid->setRowMinimumHeight(grid_row + 1, PROGRESS_HEIGHT + 8);
    grid->setAlignment(bar, Qt::AlignTop);
    form.checkboxs[row] = check;
    form.labels[row] = file_label;
    form.buttons[row] = select;
    form.progressbars[row] = bar;
}

void set_status_text(MainForm& form, const QString& text)
{
    form.label4->setAccessibleName(text);
    show_untold_status(form, text);
}

void show_untold_status(MainForm& form, const QString& text)
{
    form.label4->setText(text);
    fit_status_label(form.label4);
    form.label4->repaint();
}

void on_closing(MainForm& form)
{
    if (update_running(form.threads)) {
        auto answer =
            QMessageBox::question(form.root, text_of("update_in_progress_title"), text_of("update_in_progress_message"),
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok) return;
    }
    form.root->hide();
    QCoreApplication::quit();  // main then leaves the process, abandoning a run
}
