// The outcome table against everything that reads it: every outcome has a word of its own, an
// exit status the help explains, and texts the catalogues hold; the JSON document lists every
// word a reader can meet.
#include "cli/options.h"
#include "os/terminal.h"
#include "outcomes/outcome_table.h"
#include "tests/support/outcomes.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr int OUTCOMES = static_cast<int>(OUTCOME_COUNT);
constexpr int IMAGE_PROBLEM_COUNT = static_cast<int>(ImageProblem::not_pinned) + 1;

Outcome outcome_at(int index) { return static_cast<Outcome>(index); }

// The exit status the shell sees for an outcome: a stop signal's is 128 plus its number.
std::set<int> shell_statuses(const OutcomeInfo& info)
{
    if (info.exit_code != 128) return {info.exit_code};
    std::set<int> codes;
    for (auto signal : {os::StopSignal::interrupt, os::StopSignal::terminate, os::StopSignal::hangup})
        codes.insert(signal_exit_code(os::signal_number(signal)));
    return codes;
}

bool has_key(const std::span<const LanguageTexts>& catalogue, std::string_view key)
{
    for (const auto& table : catalogue) {
        if (table.code != "en") continue;
        for (const auto& entry : table.texts)
            if (entry.key == key) return true;
    }
    return false;
}

std::string source_file(const std::string& path)
{
    std::ifstream file(std::string(HALVEX_SOURCE_DIR) + "/" + path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(OutcomeTable, EachRowIsItsOutcomesAndEachWordNamesOneOutcome)
{
    std::set<std::string_view> words;
    for (int i = 0; i < OUTCOMES; ++i) {
        const OutcomeInfo& info = outcome_info(outcome_at(i));
        EXPECT_EQ(info.outcome, outcome_at(i)) << "row " << i << " is out of the enum's order";
        EXPECT_FALSE(info.word.empty()) << i;
        EXPECT_TRUE(words.insert(info.word).second) << info.word << " names two outcomes";
        EXPECT_EQ(outcome_of_word(info.word), outcome_at(i)) << info.word;
    }
    EXPECT_EQ(outcome_of_word("complete"), std::nullopt);
    EXPECT_EQ(outcome_of_word(""), std::nullopt);
    for (int i = 0; i < IMAGE_PROBLEM_COUNT; ++i)
        EXPECT_EQ(image_problem_info(static_cast<ImageProblem>(i)).problem, static_cast<ImageProblem>(i)) << i;
}

TEST(OutcomeTable, ExitStatusesAndTheHelpAgree)
{
    std::set<int> documented;
    for (const auto& status : exit_statuses()) {
        EXPECT_TRUE(documented.insert(status.code).second) << status.code << " is explained twice";
        EXPECT_FALSE(status.meaning.empty()) << status.code;
    }
    std::set<int> used;
    for (int i = 0; i < OUTCOMES; ++i) {
        const OutcomeInfo& info = outcome_info(outcome_at(i));
        for (int code : shell_statuses(info)) used.insert(code);
        // Every outcome's status is explained (a signal's under Ctrl-C's line).
        const int shown =
            info.exit_code == 128 ? signal_exit_code(os::signal_number(os::StopSignal::interrupt)) : info.exit_code;
        EXPECT_TRUE(documented.contains(shown)) << info.word << " exits " << info.exit_code;
        EXPECT_EQ(info.exit_code == 0, info.outcome == Outcome::completed || info.outcome == Outcome::listed ||
                                           info.outcome == Outcome::verified || info.outcome == Outcome::reported ||
                                           info.outcome == Outcome::batch_complete)
            << info.word;
    }
    for (int code : documented) EXPECT_TRUE(used.contains(code)) << code << " is explained but no outcome exits so";

    const std::string help = help_text();
    const auto section = help.find("Exit status:");
    ASSERT_NE(section, std::string::npos);
    for (const auto& status : exit_statuses()) {
        // The code, then the meaning's first words, as the help lays each status out.
        std::string line = "\n  " + std::to_string(status.code);
        line.resize(8, ' ');
        const std::string_view start = status.meaning.substr(0, status.meaning.find(' ', 12));
        EXPECT_NE(help.find(line + std::string(start), section), std::string::npos) << status.code;
    }
}

TEST(OutcomeTable, EveryTextKeyIsInTheCatalogues)
{
    for (int i = 0; i < OUTCOMES; ++i) {
        const OutcomeInfo& info = outcome_info(outcome_at(i));
        if (!info.cli_key.empty()) {
            EXPECT_TRUE(has_key(CLI_TEXT, info.cli_key)) << info.word << ": " << info.cli_key;
        }
        EXPECT_TRUE(has_key(TEXT, info.status_key)) << info.word << ": " << info.status_key;
        if (!info.window_key.empty()) {
            EXPECT_TRUE(has_key(TEXT, info.window_key)) << info.word << ": " << info.window_key;
        }
        // A stage that fails in the window is described; the window follows no serial number.
        if (is_stage_failure(info.outcome) && info.outcome != Outcome::unit_changed &&
            info.outcome != Outcome::failed) {
            EXPECT_FALSE(info.window_key.empty()) << info.word;
        }
        // halvex-flash has a message for every way a stage can fail for a known cause.
        if (is_stage_failure(info.outcome) && info.outcome != Outcome::failed) {
            EXPECT_FALSE(info.cli_key.empty()) << info.word;
        }
    }
    for (int i = 0; i < IMAGE_PROBLEM_COUNT; ++i) {
        const ImageProblemInfo& info = image_problem_info(static_cast<ImageProblem>(i));
        EXPECT_TRUE(has_key(CLI_TEXT, info.cli_key)) << info.word << ": " << info.cli_key;
        EXPECT_TRUE(has_key(TEXT, info.window_key)) << info.word << ": " << info.window_key;
    }
}

TEST(OutcomeTable, TheJsonDocumentListsEveryWordAReaderMeets)
{
    const std::string document = source_file("docs/json-events.md");
    ASSERT_FALSE(document.empty());
    auto listed = [&](std::string_view word) {
        return document.find("| `" + std::string(word) + "`") != std::string::npos;
    };
    for (int i = 0; i < OUTCOMES; ++i) {
        const OutcomeInfo& info = outcome_info(outcome_at(i));
        // A stage's reason, in the reasons' table; a run's outcome, in the outcomes' table.
        if (is_stage_failure(info.outcome) && info.outcome != Outcome::failed) {
            EXPECT_TRUE(listed(info.word)) << "reason " << info.word;
        }
        // halvex-flash refuses a command line without images before it runs: only the window
        // ends with nothing selected.
        if (info.outcome != Outcome::nothing_selected) {
            EXPECT_TRUE(listed(info.run_word)) << "outcome " << info.run_word;
        }
    }
    for (int i = 1; i < IMAGE_PROBLEM_COUNT; ++i) {
        const std::string_view word = image_problem_info(static_cast<ImageProblem>(i)).word;
        EXPECT_NE(document.find("`" + std::string(word) + "`"), std::string::npos) << "image problem " << word;
    }
}

}  // namespace
