// Every user-visible text, in 14 languages, looked up by key with `t`.
#pragma once

#include <array>
#include <concepts>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

struct LanguageName {
    std::string_view display_name;  // written in the language itself
    std::string_view code;
};

// The order of the language drop-down.
inline constexpr std::array<LanguageName, 14> LANGUAGES = {{
    {"English", "en"},
    {"Dansk", "da"},
    {"Nederlands", "nl"},
    {"Suomi", "fi"},
    {"Français", "fr"},
    {"Deutsch", "de"},
    {"Ελληνικά", "el"},
    {"Íslenska", "is"},
    {"Italiano", "it"},
    {"Polski", "pl"},
    {"Português", "pt"},
    {"Svenska", "sv"},
    {"Español", "es"},
    {"Türkçe", "tr"},
}};

struct TextEntry {
    std::string_view key;
    std::string_view text;
};

struct LanguageTexts {
    std::string_view code;
    std::span<const TextEntry> texts;
};

// The catalogue: one table of texts per language code.
extern const std::span<const LanguageTexts> TEXT;

// halvex-flash's own texts, kept apart from the window's, in the same 14 languages.
extern const std::span<const LanguageTexts> CLI_TEXT;

// The code of the language in use; "en" at start. Safe to read and write from any thread.
std::string current_language();
void set_current_language(std::string_view code);

// The code for a drop-down display name, "en" when the name is not in LANGUAGES.
std::string_view language_code_for(std::string_view display_name);
// Every code of LANGUAGES, in its order, separated by spaces: "en da nl ...".
std::string language_codes();

// A named value for a {placeholder}: text or a whole number.
struct TextValue {
    std::string_view name;
    std::string value;
    TextValue(std::string_view n, std::string_view v) : name(n), value(v) {}
    TextValue(std::string_view n, const char* v) : name(n), value(v) {}
    TextValue(std::string_view n, const std::string& v) : name(n), value(v) {}
    TextValue(std::string_view n, std::integral auto v) : name(n), value(std::to_string(v)) {}
};

// The text of `key` in the current language (English, then the key itself, as fallbacks),
// with each {name} replaced by its value. Given no values, the text keeps its braces.
std::string t(std::string_view key, std::initializer_list<TextValue> values = {});
std::string t(std::string_view key, std::span<const TextValue> values);

// The same lookup in halvex-flash's own texts.
std::string cli_t(std::string_view key, std::initializer_list<TextValue> values = {});
std::string cli_t(std::string_view key, std::span<const TextValue> values);
// The same in the language `code` rather than the one in use: a sink that speaks for the station
// words its texts in the station's language whatever thread it is called on.
std::string cli_t_in(std::string_view code, std::string_view key, std::initializer_list<TextValue> values = {});
std::string cli_t_in(std::string_view code, std::string_view key, std::span<const TextValue> values);
