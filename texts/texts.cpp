/*
 * Turns a text key into a finished string: the public overloads choose a catalogue and a language
 * code, then look_up finds the text and fills in its values. The language code is the one piece of
 * mutable state, guarded by a mutex. Lookups in the current language copy it first, so the search
 * runs without the lock and keeps to one language even if another thread switches meanwhile.
 */
#include "texts/texts.h"

#include <mutex>

namespace {

std::mutex language_mutex;  // written on the UI thread, read by the update worker too
std::string language_code = "en";

const LanguageTexts* table_for(std::span<const LanguageTexts> catalogue, std::string_view code)
{
    for (const auto& table : catalogue)
        if (table.code == code) return &table;
    return nullptr;
}

// Points into the catalogue's own entry, or is null when the key is absent. A null table is
// accepted, as look_up passes one when there is no English table either.
const std::string_view* lookup(const LanguageTexts* table, std::string_view key)
{
    if (table == nullptr) return nullptr;
    for (const auto& entry : table->texts)
        if (entry.key == key) return &entry.text;
    return nullptr;
}

// Works left to right and never rescans what it inserted, so braces inside a value stay literal.
// Given only n = 3, "{n} of {m}" becomes "3 of {m}".
std::string fill_placeholders(std::string_view text, std::span<const TextValue> values)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t open = text.find('{', at);
        if (open == std::string_view::npos) break;
        std::size_t close = text.find('}', open + 1);
        // An unclosed brace ends the loop; the append after it copies the rest unchanged.
        if (close == std::string_view::npos) break;
        std::string_view name = text.substr(open + 1, close - open - 1);
        const TextValue* value = nullptr;
        // There is no early exit, so the last of several values with the same name wins.
        for (const auto& v : values)
            if (v.name == name) value = &v;
        out.append(text.substr(at, open - at));
        if (value)
            out += value->value;
        else
            out.append(text.substr(open, close - open + 1));
        at = close + 1;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string current_language()
{
    std::lock_guard lock(language_mutex);
    return language_code;
}

void set_current_language(std::string_view code)
{
    std::lock_guard lock(language_mutex);
    language_code = code;
}

std::string_view language_code_for(std::string_view display_name)
{
    for (const auto& language : LANGUAGES)
        if (language.display_name == display_name) return language.code;
    return "en";
}

namespace {

std::string look_up(std::span<const LanguageTexts> catalogue, std::string_view code, std::string_view key,
                    std::span<const TextValue> values)
{
    const LanguageTexts* english = table_for(catalogue, "en");
    const LanguageTexts* table = table_for(catalogue, code);
    if (table == nullptr) table = english;
    const std::string_view* text = lookup(table, key);
    // Covers a single key missing from a table that does exist.
    if (text == nullptr) text = lookup(english, key);
    std::string_view found = text ? *text : key;
    if (values.empty()) return std::string(found);
    return fill_placeholders(found, values);
}

}  // namespace

std::string t(std::string_view key, std::initializer_list<TextValue> values)
{
    // The copied code and the list's array both outlive the call, so viewing them is enough.
    return look_up(TEXT, current_language(), key, {values.begin(), values.size()});
}

std::string t(std::string_view key, std::span<const TextValue> values)
{
    return look_up(TEXT, current_language(), key, values);
}

std::string cli_t(std::string_view key, std::initializer_list<TextValue> values)
{
    return look_up(CLI_TEXT, current_language(), key, {values.begin(), values.size()});
}

std::string cli_t(std::string_view key, std::span<const TextValue> values)
{
    return look_up(CLI_TEXT, current_language(), key, values);
}

std::string cli_t_in(std::string_view code, std::string_view key, std::initializer_list<TextValue> values)
{
    return look_up(CLI_TEXT, code, key, {values.begin(), values.size()});
}

std::string cli_t_in(std::string_view code, std::string_view key, std::span<const TextValue> values)
{
    return look_up(CLI_TEXT, code, key, values);
}

std::string language_codes()
{
    std::string codes;
    for (const auto& l : LANGUAGES) codes += (codes.empty() ? "" : " ") + std::string(l.code);
    return codes;
}
