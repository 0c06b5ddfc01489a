#include "window/style.h"

#include <QCheckBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// A frame of `width` pixels just inside `rect`, drawn as four fills so that it lands on whole
// pixels at any scale.
void draw_ring(QPainter* painter, const QRect& rect, const QColor& colour, int width)
{
    painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), width), colour);
    painter->fillRect(QRect(rect.left(), rect.bottom() - width + 1, rect.width(), width), colour);
    painter->fillRect(QRect(rect.left(), rect.top(), width, rect.height()), colour);
    painter->fillRect(QRect(rect.right() - width + 1, rect.top(), width, rect.height()), colour);
}

// Fusion marks the focus with a thin line in the highlight colour, which the window's dark bands
// all but hide. Here the check boxes and the drop-down get the window's focus mark instead: a
// light frame at their edge, the drop-down's with a dark line inside it to set it off from its
// light face. Sizes and spacing are Fusion's, untouched.
class FocusMarkStyle : public QProxyStyle {
public:
    explicit FocusMarkStyle(QStyle* fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect && qobject_cast<const QCheckBox*>(widget)) {
            // Around the box's text, where Fusion puts its own mark, so as not to cross the box.
            const int out = FOCUS_MARK_WIDTH + 1;
            const QRect around = option->rect.adjusted(-out, -out, out, out).intersected(widget->rect());
            draw_ring(painter, around, QColor(colour::FOCUS_MARK), FOCUS_MARK_WIDTH);
            return;
        }
        const auto* box = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element == PE_IndicatorCheckBox && box && (box->state & State_HasFocus)) {
            // Fusion also outlines a focused box in its highlight colour; the mark says it already.
            QStyleOptionButton unfocused(*box);
            unfocused.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &unfocused, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ComboBox && (option->state & State_HasFocus)) {
            draw_ring(painter, option->rect, QColor(colour::FOCUS_MARK), FOCUS_MARK_WIDTH);
            draw_ring(painter,
                      option->rect.adjusted(FOCUS_MARK_WIDTH, FOCUS_MARK_WIDTH, -FOCUS_MARK_WIDTH, -FOCUS_MARK_WIDTH),
                      QColor(colour::BLACK), 1);
        }
    }
};

}  // namespace

void choose_helvetica_stand_ins()
{
    // Where Helvetica itself is missing, a face with its metrics stands in: Liberation Sans, or
    // Arial on Windows. Named here rather than left to fontconfig's alias, which the sans-serif
    // style hint below overrides in favour of whatever sans face the desktop prefers.
    QFont::insertSubstitutions("Helvetica", {"Liberation Sans", "Arial"});
}

QFont helvetica(int points, bool bold)
{
    QFont font("Helvetica", points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);  // without Helvetica or a stand-in, any sans face
    return font;
}

QStyle* make_window_style() { return new FocusMarkStyle(QStyleFactory::create("Fusion")); }

QString menu_style_sheet()
{
    // Colours only: a box model here would change the menu bar's height and so the window's
    // layout below it.
    return QString(
               "QMenuBar { color: %1; background: %2; }"
               "QMenuBar::item { background: transparent; }"
               "QMenuBar::item:selected, QMenuBar::item:pressed { color: %3; background: %4; }"
               "QMenu { color: %1; background: %5; border: 1px solid %6; }"
               "QMenu::item:selected { color: %3; background: %4; }"
               "QMenu::item:disabled { color: %7; }"
               "QMenu::separator { height: 1px; margin: 4px 8px; background: %6; }")
        .arg(colour::LIGHT_TEXT, colour::WINDOW, colour::BLACK, colour::ACCENT, colour::FILE_LABEL, colour::TROUGH,
             colour::FOOTER_TEXT);
}
