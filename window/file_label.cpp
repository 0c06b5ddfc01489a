/*
 * Shortens one line of text to the label's present width. show_text stores the whole text and its
 * elidable part, and fit derives the displayed text from those two, again after each resize, so a
 * widened label regains what it had lost. The hinted widths come from the font and margins, not
 * the text, so a long name cannot widen the row.
 */
#include "window/file_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QResizeEvent>
#include <QToolTip>

namespace {

constexpr int PREFERRED_CHARACTERS = 42;
constexpr int MINIMUM_CHARACTERS = 8;

}  // namespace

FileLabel::FileLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);  // a file name is shown as it is, never as markup
    setWordWrap(false);
}

void FileLabel::show_text(const QString& text, const QString& name)
{
    full = text;
    elidable = name;
    fit();
    updateGeometry();
}

QSize FileLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = fontMetrics().averageCharWidth() * PREFERRED_CHARACTERS + m.left() + m.right();
    return {width, QLabel::sizeHint().height()};
}

QSize FileLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int width = fontMetrics().averageCharWidth() * MINIMUM_CHARACTERS + m.left() + m.right();
    return {width, QLabel::minimumSizeHint().height()};
}

bool FileLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        // QToolTip takes text that looks like markup for markup; escaped, the path shows literally.
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), "<p style='white-space:pre'>" + toolTip().toHtmlEscaped() + "</p>", this);
        return true;
    }
    return QLabel::event(event);
}

void FileLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FileLabel::fit()
{
    const QFontMetrics metrics = fontMetrics();
    const int room = contentsRect().width();
    QString shown = full;
    if (metrics.horizontalAdvance(full) > room) {
        // The last match counts, as the name may also occur earlier in the text; -1 leaves only
        // the cut from the right below.
        const qsizetype at = elidable.isEmpty() ? -1 : full.lastIndexOf(elidable);
        if (at >= 0) {
            const QString before = full.left(at);
            const QString after = full.mid(at + elidable.size());
            const int rest = metrics.horizontalAdvance(before + after);
            // With room 300 and the rest 80 wide, the name gets 220; with the rest at 320 it gets
            // 0, and the next check cuts the whole text instead.
            shown = before + metrics.elidedText(elidable, Qt::ElideMiddle, std::max(0, room - rest)) + after;
        }
        if (metrics.horizontalAdvance(shown) > room) shown = metrics.elidedText(full, Qt::ElideRight, room);
    }
    // setText asks for a new layout, which may resize the label and lead back here; skipping an
    // unchanged text ends that round.
    if (shown != text()) setText(shown);
}
