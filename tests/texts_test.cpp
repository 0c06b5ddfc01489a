// The catalogue's shape and the lookup rules of `t`.
#include "texts/app_info.h"
#include "tests/support/placeholders.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace {

// Throws for an unknown code rather than falling back to English, so a language without a table
// fails the test.
const LanguageTexts& table(std::string_view code)
{
    for (const auto& t : TEXT)
        if (t.code == code) return t;
    throw std::runtime_error("no table");
}

// Puts English back when a scope ends, also when a failed assertion leaves the test early. The
// current language is shared by the whole process, so a test that left it changed would affect
// later ones.
struct LanguageGuard {
    ~LanguageGuard() { set_current_language("en"); }
};

TEST(Catalogue, EveryLanguageHasEveryKeyWithEnglishPlaceholders)
{
    const auto& english = table("en");
    // Adding or removing an English key means changing this number too.
    EXPECT_EQ(english.texts.size(), 53u);
    // Together with the lookup below, which throws for a missing table, this catches a table that
    // no listed language uses.
    EXPECT_EQ(TEXT.size(), LANGUAGES.size());
    for (const auto& language : LANGUAGES) {
        const auto& texts = table(language.code);
        std::set<std::string_view> keys;
        for (const auto& entry : texts.texts) {
            // A set refuses a repeated key, and the false it then returns fails the check.
            EXPECT_TRUE(keys.insert(entry.key).second) << language.code << " repeats " << entry.key;
            EXPECT_FALSE(entry.text.empty()) << language.code << " " << entry.key;
        }
        for (const auto& entry : english.texts) {
            auto it = std::find_if(texts.texts.begin(), texts.texts.end(),
                                   [&](const TextEntry& e) { return e.key == entry.key; });
            // An assertion that ends the test, because the iterator is dereferenced on the next
            // line.
            ASSERT_NE(it, texts.texts.end()) << language.code << " lacks " << entry.key;
            // Compared as multisets: a translation may reorder its placeholders, but must not
            // rename, drop or repeat one.
            EXPECT_EQ(placeholders(it->text), placeholders(entry.text)) << language.code << " " << entry.key;
            // Braces must pair up and each pair must form a placeholder. "{a{b}}" has two of each
            // brace but yields only "{b}", so the count of 2 against 1 fails; "}{" balances as
            // well but yields none.
            const auto opens = std::count(it->text.begin(), it->text.end(), '{');
            EXPECT_EQ(opens, std::count(it->text.begin(), it->text.end(), '}')) << language.code << " " << entry.key;
            EXPECT_EQ(static_cast<std::size_t>(opens), placeholders(it->text).size())
                << language.code << " " << entry.key;
        }
        // With no repeats and no English key lacking, equal sizes rule out extra keys.
        EXPECT_EQ(texts.texts.size(), english.texts.size()) << language.code;
    }
}

TEST(Catalogue, FixedTextsHoldInEveryLanguage)
{
    for (const auto& language : LANGUAGES) {
        LanguageGuard guard;
        set_current_language(language.code);
        EXPECT_EQ(t("logo_fallback"), "TESSMARK") << language.code;
        const std::string body = t("about_body");
        // One line break, so the text is two lines in each language.
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << language.code;
        EXPECT_NE(body.find("Halvex"), std::string::npos) << language.code;
        for (const char* key : {"app_name", "menu_app", "menu_about", "about_title", "window_title", "title"})
            EXPECT_NE(t(key).find("Halvex Firmware Updater"), std::string::npos) << language.code << " " << key;
        // The mode keeps its name; German joins it into a compound ("im HID-IAP-Modus").
        for (const char* key : {"subtitle", "wait_reconnect", "wait_timeout"}) {
            const std::string text = t(key);
            EXPECT_TRUE(text.find("HID IAP") != std::string::npos || text.find("HID-IAP-") != std::string::npos)
                << language.code << " " << key;
        }
    }
}

// What the window composes for a screen reader is joined and worded without a colon, which a
// screen reader says as a word.
TEST(Catalogue, HeardTextsHaveNoColon)
{
    for (const auto& language : LANGUAGES) {
        for (const auto& entry : table(language.code).texts) {
            if (entry.key == "name_with_part" || entry.key == "selected_file_heard" || entry.key.starts_with("row_")) {
                EXPECT_EQ(entry.text.find(':'), std::string_view::npos) << language.code << " " << entry.key;
            }
        }
    }
}

TEST(Lookup, VisibleTextsInTheirLanguages)
{
    // The last case uses a code without a language and expects the English text.
    struct Case {
        const char* code;
        const char* key;
        const char* text;
    } cases[] = {
        {"en", "ready", "Ready"},
        {"de", "start_update", "Aktualisierung starten"},
        {"de", "ready", "Bereit"},
        {"it", "close", "Chiudi"},
        {"el", "no_file_selected", "Δεν έχει επιλεγεί αρχείο"},
        {"fr", "about", "À propos"},
        {"is", "language", "Tungumál"},
        {"tr", "select_firmware", "Firmware seç"},
        {"xx", "start_update", "Start Update"},
    };
    for (const auto& c : cases) {
        LanguageGuard guard;
        set_current_language(c.code);
        EXPECT_EQ(t(c.key), c.text) << c.code << " " << c.key;
    }
}

TEST(Lookup, PlaceholdersAreFilledPerLanguage)
{
    // The same two values land in different wording: German puts the verb last, Finnish and
    // Turkish write 2/3.
    struct Case {
        const char* code;
        std::string expected;
    } cases[] = {
        {"en", "Updating firmware 2 of 3..."},
        {"de", "Firmware 2 von 3 wird aktualisiert..."},
        {"fi", "Päivitetään laiteohjelmistoa 2/3..."},
        {"tr", "Firmware güncelleniyor: 2/3..."},
    };
    for (const auto& c : cases) {
        LanguageGuard guard;
        set_current_language(c.code);
        EXPECT_EQ(t("updating_firmware_stage", {{"current", 2}, {"total", 3}}), c.expected);
    }
    // The guards in the loop are gone by now, so the switch to Danish needs its own.
    LanguageGuard guard;
    set_current_language("da");
    EXPECT_TRUE(t("wait_reconnect", {{"remaining", 180}}).ends_with("180 sek. tilbage."));
    set_current_language("en");
    EXPECT_EQ(t("wait_reconnect", {{"remaining", 7}}),
              "Waiting for the device to reboot and reconnect as HID IAP... 7s remaining.");
    EXPECT_EQ(t("selected_file", {{"filename", "main_v2.bin"}}), "Selected: main_v2.bin");
    // An empty value still replaces its placeholder, leaving the trailing space.
    EXPECT_EQ(t("selected_file", {{"filename", ""}}), "Selected: ");
    EXPECT_EQ(t("version", {{"version", APP_VERSION}}), std::string("Version ") + APP_VERSION);
}

TEST(Lookup, FallbacksAndBraces)
{
    // An unknown key comes back as its own text, with or without values.
    EXPECT_EQ(t("no_such_key"), "no_such_key");
    EXPECT_EQ(t("no_such_key", {{"x", 1}}), "no_such_key");
    // A placeholder without a matching value stays as written, and a value without a placeholder
    // is ignored.
    EXPECT_EQ(t("window_title"), "Halvex Firmware Updater v{version}");
    EXPECT_EQ(t("window_title", {{"other", 1}}), "Halvex Firmware Updater v{version}");
    EXPECT_EQ(t("ready", {{"unused", 5}}), "Ready");
    EXPECT_EQ(language_code_for("Deutsch"), "de");
    EXPECT_EQ(language_code_for("Klingon"), "en");
    // Mapping a name to a code does not switch the language. This also relies on earlier tests
    // having put English back.
    EXPECT_EQ(current_language(), "en");
}

TEST(Lookup, LanguageSwitchesWhileAnotherThreadLooksUpTexts)
{
    // Filled before the reader starts and only read after that, so it needs no lock.
    std::set<std::string> valid;
    for (const auto& language : LANGUAGES) {
        set_current_language(language.code);
        valid.insert(t("ready"));
    }
    set_current_language("en");
    std::atomic<bool> stop{false};
    std::atomic<int> invalid{0};
    std::thread reader([&] {
        // A text torn or mixed by a switch would match no language's "ready" and be counted.
        while (!stop)
            if (!valid.contains(t("ready"))) invalid++;
    });
    // The remainder cycles through the languages, so the reader meets a switch between neighbours
    // again and again.
    for (int i = 0; i < 20000; ++i) set_current_language(LANGUAGES[i % LANGUAGES.size()].code);
    stop = true;
    // The thread uses this function's locals, so it must end before they do.
    reader.join();
    set_current_language("en");
    EXPECT_EQ(invalid, 0);
}

}  // namespace
