#include "window/announcements.h"

#include "window/main_window.h"

#include <QAccessible>
#include <QLabel>
#include <QMetaObject>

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
