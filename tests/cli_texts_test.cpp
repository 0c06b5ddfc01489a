// halvex-flash's own texts: every language says all of them, with English's placeholders, and
// leaves the names and commands a user types or looks for exactly as they are.
#include "tests/support/placeholders.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

namespace {

const LanguageTexts* cli_table(std::string_view code)
{
    for (const auto& table : CLI_TEXT)
        if (table.code == code) return &table;
    return nullptr;
}

const std::string_view* cli_text(const LanguageTexts& table, std::string_view key)
{
    for (const auto& entry : table.texts)
        if (entry.key == key) return &entry.text;
    return nullptr;
}

std::size_t occurrences(std::string_view text, std::string_view token)
{
    std::size_t count = 0;
    for (auto at = text.find(token); at != std::string_view::npos; at = text.find(token, at + token.size())) ++count;
    return count;
}

// Columns on a terminal: every script the catalogue uses has one column a code point.
std::size_t columns(std::string_view text)
{
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
}

struct LanguageGuard {
    ~LanguageGuard() { set_current_language("en"); }
};

TEST(CliCatalogue, EveryLanguageDefinesExactlyTheEnglishKeysWithTheirPlaceholders)
{
    const LanguageTexts* english = cli_table("en");
    ASSERT_NE(english, nullptr);
    // One table per language, so no code can appear twice while all of LANGUAGES are found.
    EXPECT_EQ(CLI_TEXT.size(), LANGUAGES.size());
    for (const auto& language : LANGUAGES) {
        const LanguageTexts* table = cli_table(language.code);
        ASSERT_NE(table, nullptr) << language.code << " has no table";
        std::set<std::string_view> keys;
        for (const auto& entry : table->texts) {
            EXPECT_TRUE(keys.insert(entry.key).second) << language.code << " repeats " << entry.key;
            EXPECT_NE(cli_text(*english, entry.key), nullptr) << language.code << " has extra key " << entry.key;
            EXPECT_FALSE(entry.text.empty()) << language.code << " " << entry.key;
        }
        for (const auto& entry : english->texts) {
            const std::string_view* text = cli_text(*table, entry.key);
            if (text == nullptr) {
                ADD_FAILURE() << language.code << " lacks " << entry.key;
                continue;
            }
            EXPECT_EQ(placeholders(*text), placeholders(entry.text)) << language.code << " " << entry.key;
            // A stray brace would leave half a placeholder on the user's screen.
            const auto opens = std::count(text->begin(), text->end(), '{');
            EXPECT_EQ(opens, std::count(text->begin(), text->end(), '}')) << language.code << " " << entry.key;
            EXPECT_EQ(static_cast<std::size_t>(opens), placeholders(*text).size()) << language.code << " " << entry.key;
        }
    }
}

TEST(CliCatalogue, NamesAndCommandsStayVerbatim)
{
    // What the user types, installs or sees in --list must read the same in every language.
    const std::string_view tokens[] = {
        "HID IAP",
        "70-halvex-hid-iap.rules",
        "halvex-hid-iap-udev",
        "'sudo udevadm control --reload && sudo udevadm trigger'",
        "--list",
        "Ctrl-C",
    };
    const LanguageTexts* english = cli_table("en");
    ASSERT_NE(english, nullptr);
    for (const auto& language : LANGUAGES) {
        const LanguageTexts* table = cli_table(language.code);
        ASSERT_NE(table, nullptr) << language.code;
        for (const auto& entry : english->texts) {
            const std::string_view* text = cli_text(*table, entry.key);
            if (text == nullptr) continue;  // reported by the test of the keys
            for (const auto token : tokens) {
                const std::size_t in_english = occurrences(entry.text, token);
                if (in_english == 0) continue;
                std::size_t found = occurrences(*text, token);
                // German joins the mode into its compounds ("HID-IAP-Gerät"), as the window does.
                if (language.code == "de" && token == "HID IAP") found += occurrences(*text, "HID-IAP-");
                EXPECT_GE(found, in_english) << language.code << " " << entry.key << " loses " << token;
            }
        }
    }
}

TEST(CliCatalogue, EveryTextIsTranslated)
{
    // Even the bare formats change in every language, in words ("of") or typography, so a text
    // equal to English is one the translator missed.
    const LanguageTexts* english = cli_table("en");
    ASSERT_NE(english, nullptr);
    for (const auto& language : LANGUAGES) {
        if (language.code == "en") continue;
        const LanguageTexts* table = cli_table(language.code);
        ASSERT_NE(table, nullptr) << language.code;
        for (const auto& entry : english->texts) {
            const std::string_view* text = cli_text(*table, entry.key);
            if (text == nullptr) continue;  // reported by the test of the keys
            EXPECT_NE(*text, entry.text) << language.code << " " << entry.key << " is still English";
        }
    }
}

TEST(CliCatalogue, GreekWritesItsOwnSemicolon)
{
    // In Greek ';' is the question mark; the pause is the ano teleia '·'.
    const LanguageTexts* greek = cli_table("el");
    ASSERT_NE(greek, nullptr);
    for (const auto& entry : greek->texts) EXPECT_EQ(entry.text.find(';'), std::string_view::npos) << entry.key;
}

TEST(CliCatalogue, LiveProgressLineFitsEightyColumns)
{
    // The live line as halvex-flash draws it, for a typical image at full-speed HID rates under a
    // short file name: in every language it must fit a standard terminal without wrapping.
    for (const auto& language : LANGUAGES) {
        LanguageGuard guard;
        set_current_language(language.code);
        const std::string line = cli_t("cli_stage", {{"current", 3}, {"total", 3}, {"file", "main.bin"}}) + "  " +
                                 cli_t("cli_progress", {{"percent", 100}, {"sent", "1.5 MiB"}, {"size", "1.5 MiB"}}) +
                                 "  " + "58.6 KiB/s  " + cli_t("cli_time_left", {{"time", "0:25"}});
        EXPECT_LE(columns(line), 80u) << language.code << ": " << line;
    }
}

TEST(CliLookup, GermanTextsWithTheirPlaceholdersFilled)
{
    LanguageGuard guard;
    set_current_language("de");
    EXPECT_EQ(cli_t("cli_stage_failed", {{"current", 2}, {"total", 3}, {"reason", "Zeitüberschreitung"}}),
              "Stufe 2 von 3: fehlgeschlagen: Zeitüberschreitung");
    // A placeholder used twice is filled both times.
    EXPECT_EQ(cli_t("cli_signal_warning", {{"signal", "SIGTERM"}, {"seconds", 5}}),
              "SIGTERM empfangen, während eine Aktualisierung läuft; die Aktualisierung wird fortgesetzt. Ein "
              "zweites SIGTERM innerhalb von 5 Sekunden bricht sie ab");
    set_current_language("en");
    EXPECT_EQ(cli_t("cli_stage_failed", {{"current", 2}, {"total", 3}, {"reason", "timeout"}}),
              "Stage 2 of 3: failed: timeout");
}

}  // namespace
