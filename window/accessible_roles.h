// Roles a screen reader needs where Qt gives a widget another: the status line is a notification,
// spoken as each status comes, inside a status bar that the screen reader reads on request; the
// About window is an alert, read whole as it opens, as Qt's own about box is.
#pragma once

#include <QAccessible>

class QWidget;

// Gives `widget` `role` in place of the one Qt would: call it right after making the widget,
// before anything asks for its accessible interface. A label keeps its text as its name.
void give_accessible_role(QWidget* widget, QAccessible::Role role);

// The role given, or none (QAccessible::NoRole).
QAccessible::Role given_accessible_role(const QWidget* widget);
