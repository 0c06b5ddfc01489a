// Switching the whole window to the language chosen in the drop-down.
#pragma once

struct MainForm;

// Sets the current language from the drop-down, re-texts the window and, when no update is
// running, shows the ready text; a run going on keeps its status, and its next one comes in the
// new language.
void update_language(MainForm& form);
