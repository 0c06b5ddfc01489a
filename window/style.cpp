#include "window/style.h"

#include <QStringList>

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
