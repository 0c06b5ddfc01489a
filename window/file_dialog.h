// The open-file dialog as the window shows it: the platform's own where it has one, else Qt's,
// and either way keeping nothing of the user's folders from one session to the next.
#pragma once

#include <QString>

class QWidget;

// Qt's own file dialog keeps its state (the folders visited, the last one, the sidebar, the view)
// in the settings of "QtProject", read as it opens and written as it closes: sends them nowhere.
// Called once at start-up, before any dialog is made.
void keep_no_dialog_state();

// Asks for one existing file, offering `filters` (as "Name (*.ext);;Name (*)"), with the dialog's
// own title and start folder. Returns the chosen path, empty on cancel.
QString ask_for_file(QWidget* parent, const QString& filters);
