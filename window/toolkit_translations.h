// Qt's own words in the window's language: the buttons, labels and tooltips of the dialogs Qt
// draws itself (its file dialog, the question box), which the catalogue does not hold.
#pragma once

#include <string_view>

// Installs Qt's translation for a language code of LANGUAGES on the application, compiled into
// the program, in place of the one installed before; English, Qt's own language, installs none,
// and so does a code without a translation.
void install_toolkit_translation(std::string_view code);
