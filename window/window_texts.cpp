/*
 * Puts the catalogue's texts on the main window's widgets, both those seen and those a screen
 * reader speaks. Two constant tables pair catalogue keys with a Qt property name and a small
 * function that picks the widget out of the form; apply_window_texts walks both and writes each
 * property. File rows depend on the chosen path and the tick, so show_file words them from the
 * form's state instead. The widgets are used without a null check, so the form must be fully built
 * first.
 */
#include "window/window_texts.h"

#include "window/file_label.h"
#include "window/run_reason.h"
#include "window/text_of.h"

#include "texts/app_info.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVariant>

namespace {

// clang-format off
constexpr WidgetText TABLE[] = {
    {"window_title",   "windowTitle", [](const MainForm& f) -> QObject* { return f.root; }, true},
    {"menu_app",       "title",       [](const MainForm& f) -> QObject* { return f.app_menu; }},
    {"menu_about",     "text",        [](const MainForm& f) -> QObject* { return f.about_action; }},
    {"menu_quit",      "text",        [](const MainForm& f) -> QObject* { return f.quit_action; }},
    {"title",          "text",        [](const MainForm& f) -> QObject* { return f.title_label; }, true},
    {"subtitle",       "text",        [](const MainForm& f) -> QObject* { return f.subtitle_label; }},
    {"language",       "text",        [](const MainForm& f) -> QObject* { return f.language_label; }},
    {"main_firmware",  "text",        [](const MainForm& f) -> QObject* { return f.checkboxs[0]; }},
    {"ui_firmware",    "text",        [](const MainForm& f) -> QObject* { return f.checkboxs[1]; }},
    {"voice_firmware", "text",        [](const MainForm& f) -> QObject* { return f.checkboxs[2]; }},
    {"select_firmware", "text",       [](const MainForm& f) -> QObject* { return f.buttons[0]; }},
    {"select_firmware", "text",       [](const MainForm& f) -> QObject* { return f.buttons[1]; }},
    {"select_firmware", "text",       [](const MainForm& f) -> QObject* { return f.buttons[2]; }},
    {"footer_warning", "text",        [](const MainForm& f) -> QObject* { return f.footer_label; }},
    {"about",          "text",        [](const MainForm& f) -> QObject* { return f.about_button; }},
    {"start_update",   "text",        [](const MainForm& f) -> QObject* { return f.update_button; }},
};

// The widgets whose texts would not say what they are; the others are named by their texts.
constexpr AccessibleText TEXTS[] = {
    {"accessibleName", "app_name",       {},                [](const MainForm& f) -> QObject* { return f.header_logo; }},
    {"accessibleName", "language",       {},                [](const MainForm& f) -> QObject* { return f.language_dropdown; }},
#ifdef Q_OS_UNIX
    // Here Qt names a drop-down by its value, and the label comes after it.
    {"accessibleDescription", "language", {},               [](const MainForm& f) -> QObject* { return f.language_dropdown; }},
#endif
    {"accessibleName", "main_firmware",  "select_firmware", [](const MainForm& f) -> QObject* { return f.buttons[0]; }},
    {"accessibleName", "ui_firmware",    "select_firmware", [](const MainForm& f) -> QObject* { return f.buttons[1]; }},
    {"accessibleName", "voice_firmware", "select_firmware", [](const MainForm& f) -> QObject* { return f.buttons[2]; }},
    {"accessibleName", "main_firmware",  "progress",        [](const MainForm& f) -> QObject* { return f.progressbars[0]; }},
    {"accessibleName", "ui_firmware",    "progress",        [](const MainForm& f) -> QObject* { return f.progressbars[1]; }},
    {"accessibleName", "voice_firmware", "progress",        [](const MainForm& f) -> QObject* { return f.progressbars[2]; }},
};
// clang-format on

}  // namespace

// The tables are private to this file; these spans give other files a view of them, length
// included. The header's extern declaration is what gives the const spans external linkage.
const std::span<const WidgetText> WINDOW_TEXTS = TABLE;
const std::span<const AccessibleText> ACCESSIBLE_TEXTS = TEXTS;

QString joined_name(const QString& label, const QString& part)
{
    // Order and separator come from the catalogue entry, so a translation can change both without
    // a change here.
    return text_of("name_with_part", {{"label", label.toStdString()}, {"part", part.toStdString()}});
}

void apply_window_texts(MainForm& form)
{
    for (const auto& entry : WINDOW_TEXTS) {
        const QString text = entry.with_version ? text_of(entry.key, {{"version", APP_VERSION}}) : text_of(entry.key);
        // The property is found by name at run time: a misspelt name in the table still compiles,
        // but Qt then stores a dynamic property and the widget shows nothing new.
        entry.widget(form)->setProperty(entry.property, text);
    }
    for (const auto& entry : ACCESSIBLE_TEXTS) {
        const QString label = text_of(entry.label);
        // With a part, as for buttons[0], main_firmware and select_firmware are joined into one
        // name; without one, as for the logo, the label's text stands alone.
        const QString text = entry.part.empty() ? label : joined_name(label, text_of(entry.part));
        entry.widget(form)->setProperty(entry.property, text);
    }
    // Paths and ticks are read from the form again, so a change of language keeps the user's
    // choices.
    for (std::size_t row = 0; row < ROW_COUNT; ++row) show_file(form, row);
    reword_failure(form);
}

QString filename_only(const QString& path)
{
    // Without a "/" lastIndexOf gives -1, so mid starts at 0 and keeps the whole string.
    // "/tmp/main(2).bin" becomes "main(2).bin" here and "main" after the cut, which drops the
    // extension too; a name that begins with "(" comes out empty.
    QString name = path.mid(path.lastIndexOf('/') + 1);
    const auto bracket = name.indexOf('(');
    return bracket < 0 ? name : name.left(bracket);
}

// The row indexes paths, labels, buttons and check boxes alike, unchecked, so it must be below
// ROW_COUNT.
void show_file(MainForm& form, std::size_t row)
{
    const QString& path = form.file_paths[row];
    FileLabel* label = form.labels[row];
    QString heard;
    if (path.isEmpty()) {
        label->show_text(text_of("no_file_selected"));
        heard = label->full_text();
    } else {
        const std::string name = filename_only(path).toStdString();
        label->show_text(text_of("selected_file", {{"filename", name}}), QString::fromStdString(name));
        // A key of its own lets the spoken sentence differ from the one on the label.
        heard = text_of("selected_file_heard", {{"filename", name}});
    }
    // Heard whole, with its row: the label may show the file name shortened.
    label->setAccessibleName(joined_name(text_of(ROW_KEYS[row]), label->full_text()));
    // The label takes no focus; its button does, and says it after its own name.
    const bool ticked = form.checkboxs[row]->isChecked();
    // The tick is read once, here, so the description follows a later change of the check box only
    // when show_file runs again for the row.
    form.buttons[row]->setAccessibleDescription(joined_name(heard, text_of(ticked ? "row_ticked" : "row_not_ticked")));
}
