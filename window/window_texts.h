// Which widget of the main window shows which text: one table, read when the window is built and
// whenever it is re-texted in another language. A new text on the window is one more line of it.
#pragma once

#include "window/main_window.h"

#include <QString>

#include <span>
#include <string_view>

class QObject;

struct WidgetText {
    std::string_view key;
    const char* property;  // the Qt property that shows it: "text", "title", "windowTitle"
    QObject* (*widget)(const MainForm& form);
    bool with_version = false;  // fills {version} with APP_VERSION
};

extern const std::span<const WidgetText> WINDOW_TEXTS;

// What a screen reader calls a widget whose text alone would not say it, or says after its name:
// the text of `label`, and when `part` is given, that of `part` after it ("Main Firmware, Select
// Firmware").
struct AccessibleText {
    const char* property;  // "accessibleName" or "accessibleDescription"
    std::string_view label;
    std::string_view part;
    QObject* (*widget)(const MainForm& form);
};

extern const std::span<const AccessibleText> ACCESSIBLE_TEXTS;

// Two parts of a name joined as the current language writes them, with a comma: a colon there
// would be spoken as a word.
QString joined_name(const QString& label, const QString& part);

// Texts every widget of the tables, and each file label, in the current language, and re-words
// a failed run's reason. The status line's text is left as it is.
void apply_window_texts(MainForm& form);

// What the user sees of a path: the part after the last "/", cut before its first "(".
QString filename_only(const QString& path);

// A row's file label for its chosen path, or for none, and what a screen reader hears of the row
// on its select button: the file chosen and whether the row is ticked.
void show_file(MainForm& form, std::size_t row);
