// The window's look: its size, its colours, each named once, and its typeface.
#pragma once

#include <QFont>
#include <QString>

class QStyle;

inline constexpr int WINDOW_WIDTH = 840;
inline constexpr int WINDOW_HEIGHT = 820;

namespace colour {
inline constexpr const char* WINDOW = "#111111";  // the window and most bands
inline constexpr const char* BLACK = "#000000";   // header, status fill, button texts
inline constexpr const char* WHITE = "#ffffff";
inline constexpr const char* ACCENT = "#ff6b1a";  // title, status text, buttons, bars, logo fallback
inline constexpr const char* ACCENT_ACTIVE = "#ff853d";
inline constexpr const char* LIGHT_TEXT = "#dddddd";
inline constexpr const char* FOOTER_TEXT = "#999999";
inline constexpr const char* FILE_LABEL = "#1b1b1b";
inline constexpr const char* TROUGH = "#333333";
inline constexpr const char* ABOUT_ACTIVE = "#444444";
inline constexpr const char* INDICATOR_FRAME = "#b0b0b0";
// The keyboard focus: light against the dark bands and the orange buttons alike.
inline constexpr const char* FOCUS_MARK = WHITE;
}  // namespace colour

// The focus mark's width in pixels. Buttons reserve it as a transparent border, so that focus
// changes no size.
inline constexpr int FOCUS_MARK_WIDTH = 2;

// Names the faces that stand in for Helvetica where it is not installed; called before any
// widget is made.
void choose_helvetica_stand_ins();

// The window's typeface at a size in points.
QFont helvetica(int points, bool bold = false);

// Fusion, with the focus mark drawn on the check boxes and the drop-down; the push buttons draw
// theirs from their style sheets.
QStyle* make_window_style();

// The menu bar and its menu in the window's dark colours.
QString menu_style_sheet();
