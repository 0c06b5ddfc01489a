// The About window: name, version, copyright and the warning, as often as the user asks.
#pragma once

class QWidget;

// Opens a new, independent About window and returns at once.
QWidget* show_about();

// The About menu entry and the About button both open it.
void connect_about();
