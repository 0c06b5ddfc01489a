#include "window/about_window.h"

#include "window/accessible_roles.h"
#include "window/style.h"
#include "window/text_of.h"

#include "texts/app_info.h"

#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QLabel* add_line(QVBoxLayout* stack, const QString& text, const QFont& font, int horizontal, int above, int below)
{
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(QString("QLabel { color: %4; background: %5; margin: %1px %2px %3px %2px; }")
                             .arg(above)
                             .arg(horizontal)
                             .arg(below)
                             .arg(colour::BLACK, colour::WHITE));
    stack->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

}  // namespace

QWidget* show_about(QWidget* parent)
{
    auto* about = new QWidget(parent, Qt::Window);
    give_accessible_role(about, QAccessible::AlertMessage);  // read whole as it opens, as Qt's own about box is
    about->setObjectName("about");
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setAttribute(Qt::WA_StyledBackground);
    about->setWindowTitle(text_of("about_title"));
    about->setStyleSheet(QString("QWidget#about { background: %1; }").arg(colour::WHITE));

    auto* stack = new QVBoxLayout(about);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->setSizeConstraint(QLayout::SetFixedSize);  // sized by its contents, not resizable

    add_line(stack, text_of("app_name"), helvetica(16, true), 20, 20, 8);
    add_line(stack, text_of("version", {{"version", APP_VERSION}}), helvetica(11), 0, 0, 0);
    add_line(stack, QString::fromUtf8(APP_COPYRIGHT), helvetica(10), 0, 4, 12);
    auto* body = add_line(stack, text_of("about_body"), QFont(), 20, 0, 0);
    body->setWordWrap(true);
    body->setFixedWidth(360 + 2 * 20);

    auto* close = new QPushButton(text_of("close"));
    close->setObjectName("close");
    auto* close_row = new QVBoxLayout;
    close_row->setContentsMargins(0, 20, 0, 20);
    close_row->addWidget(close, 0, Qt::AlignHCenter);
    stack->addLayout(close_row);
    QObject::connect(close, &QPushButton::clicked, about, &QWidget::close);
    // Esc and Enter close it too, as they would a dialog; it is a window of its own, not one.
    for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), about);
        QObject::connect(shortcut, &QShortcut::activated, about, &QWidget::close);
    }

    about->show();
    // The Close button has the focus from the start, and the style marks it as it would after Tab:
    // the window is as much the keyboard's as the main window. Showing a window clears the mark.
    about->setAttribute(Qt::WA_KeyboardFocusChange);
    return about;
}
