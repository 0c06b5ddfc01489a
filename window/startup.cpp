#include "window/startup.h"

#include "window/about_window.h"
#include "window/file_dialog.h"
#include "window/file_selection.h"
#include "window/language_switch.h"
#include "window/style.h"
#include "window/text_of.h"
#include "window/window_texts.h"
#include "window/worker_bridge.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>

#include <functional>

namespace {

// Qt reports the window's close request as an event; this hands it to on_closing, which decides.
class CloseRequest : public QObject {
public:
    CloseRequest(QObject* parent, std::function<void()> handler) : QObject(parent), handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Close) return false;
        event->ignore();
        handler();
        return true;
    }

private:
    std::function<void()> handler;
};

// Enter and Return press the push button that has the focus, as Space does; outside a dialog a
// QPushButton takes only Space.
class PressOnEnter : public QObject {
public:
    explicit PressOnEnter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;  // Ctrl+Enter and the like are not a press
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button == nullptr || !button->isEnabled()) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

// Every handler of the window, in one place.
void connect_main_window(MainForm& form)
{
    MainForm* f = &form;
    form.root->installEventFilter(new CloseRequest(form.root, [f] { on_closing(*f); }));
    auto* press_on_enter = new PressOnEnter(form.root);
    for (QPushButton* button : form.buttons) button->installEventFilter(press_on_enter);
    form.about_button->installEventFilter(press_on_enter);
    form.update_button->installEventFilter(press_on_enter);
    QObject::connect(form.quit_action, &QAction::triggered, [f] { on_closing(*f); });
    QObject::connect(form.about_action, &QAction::triggered, [f] { show_about(f->root); });
    QObject::connect(form.about_button, &QPushButton::clicked, [f] { show_about(f->root); });
    for (QPushButton* button : form.buttons)
        QObject::connect(button, &QPushButton::clicked, [f, button] { select_file(*f, button); });
    for (std::size_t row = 0; row < ROW_COUNT; ++row)  // the select button says whether its row is ticked
        QObject::connect(form.checkboxs[row], &QCheckBox::toggled, [f, row] { show_file(*f, row); });
    QObject::connect(form.language_dropdown, &QComboBox::activated, [f](int) { update_language(*f); });
    QObject::connect(form.update_button, &QPushButton::clicked, [f] { start_update_pressed(*f); });
}

}  // namespace

std::unique_ptr<MainForm> start_main_window()
{
    keep_no_dialog_state();
    auto form = build_main_window(logo_png_data(), logo_2x_png_data());
    apply_window_texts(*form);
    set_status_text(*form, text_of("ready"));
    connect_main_window(*form);
    center_window(form->root, WINDOW_WIDTH, WINDOW_HEIGHT);
    form->root->show();
    // The first thing to do is to choose a file, so the keyboard starts there rather than on the
    // language drop-down, the first control in the Tab order.
    form->buttons[0]->setFocus(Qt::OtherFocusReason);
    return form;
}
