/*
 * Lets a widget carry an accessible role other than the one Qt would pick. The role is stored on
 * the widget as a dynamic property. When Qt asks for the widget's interface, the factory reads the
 * property back and builds one with that role, or returns null so that Qt's other factories are
 * asked.
 */
#include "window/accessible_roles.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char* ROLE_PROPERTY = "halvexAccessibleRole";

class WidgetWithRole : public QAccessibleWidget {
public:
    WidgetWithRole(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override
    {
        // A name set with setAccessibleName wins; only without one does a label's text stand in
        // for it.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        return QAccessibleWidget::text(kind);
    }
};

// Asked before Qt's own factory, which was installed with the application.
QAccessibleInterface* interface_with_role(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    const QAccessible::Role role = given_accessible_role(widget);
    return role == QAccessible::NoRole ? nullptr : new WidgetWithRole(widget, role);
}

}  // namespace

void give_accessible_role(QWidget* widget, QAccessible::Role role)
{
    QAccessible::installFactory(interface_with_role);  // once; later calls change nothing
    widget->setProperty(ROLE_PROPERTY, static_cast<int>(role));
}

QAccessible::Role given_accessible_role(const QWidget* widget)
{
    const QVariant role = widget->property(ROLE_PROPERTY);
    return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessible::NoRole;
}
