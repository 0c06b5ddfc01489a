#include "window/announcements.h"

#include "window/main_window.h"

#include <QAccessible>
#include <QLabel>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>

bool tell_status_of(const Status& status, StatusTelling& telling)
{
    const auto seconds = std::find_if(status.args.begin(), status.args.end(),
                                      [](const StatusArg& arg) { return arg.name == "remaining"; });
    if (status.key != "wait_reconnect" || seconds == status.args.end()) {
        telling.countdown_told.reset();  // the next countdown starts anew
        return true;
    }
    const long long remaining = seconds->value;
    if (telling.countdown_told && *telling.countdown_told - remaining < COUNTDOWN_TELL_SECONDS) return false;
    telling.countdown_told = remaining;
    return true;
}

void tell_status(MainForm& form)
{
    if (form.status_to_tell) return;  // the telling on its way tells the latest text
    form.status_to_tell = true;
    // The status line is a notification (accessible_roles.h): the screen reader speaks one, text
    // and description, when it is shown. It is shown already; only the event says so again.
    QMetaObject::invokeMethod(
        form.label4,
        [&form] {
            form.status_to_tell = false;
            QAccessibleEvent shown(form.label4, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        },
        Qt::QueuedConnection);
}

void tell_new_value(QWidget* control)
{
#ifdef Q_OS_LINUX
    // Orca takes the name change of a combo box for the echo of a selection event, which Qt sends
    // without the item selected, and so says nothing. Made anew, the control is a new object to
    // it, and one given the focus is presented whole, value first.
    if (!QAccessible::isActive() || !control->hasFocus()) return;
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(control))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleEvent focused(control, QAccessible::Focus);
    QAccessible::updateAccessibility(&focused);
#else
    (void)control;  // elsewhere the value change Qt sends is heard
#endif
}
