// The About window: name, version, copyright and the warning, as often as the user asks.
#pragma once

class QWidget;

// Opens a new, independent About window owned by `parent` and returns at once. Its Close button,
// Esc and Enter close it.
QWidget* show_about(QWidget* parent);
