#include "window/language_switch.h"

#include "window/main_window.h"
#include "window/run_reason.h"
#include "window/text_of.h"
#include "window/toolkit_translations.h"
#include "window/window_texts.h"
#include "window/worker_bridge.h"

#include "engine/update_run.h"
#include "texts/texts.h"

#include <QComboBox>

void update_language(MainForm& form)
{
    const std::string_view code = language_code_for(form.language_dropdown->currentText().toStdString());
    const bool running = update_running_after(form.threads, [code] { set_current_language(code); });
    install_toolkit_translation(code);  // Qt's own dialogs follow the drop-down, not the system
    apply_window_texts(form);
    if (!running) {
        // The final status of a run that has just ended may still be on its way from the worker,
        // in the language it was made in; it must not land on the ready text.
        discard_pending_statuses(form);
        set_status_text(form, text_of("ready"));
        show_failure(form, std::nullopt);  // the ready text has no reason
    }
}
