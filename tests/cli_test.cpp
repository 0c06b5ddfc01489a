// halvex-flash against the fake device: its options, every exit status, its output for a person
// and for a rig, and the Ctrl-C rule.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/run_support.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "cli/interrupt_rule.h"
#include "cli/options.h"
#include "cli/report.h"

#include "outcomes/outcome_table.h"
#include "engine/image_file.h"
#include "os/platform.h"
#include "engine/sha256.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/stat.h>

#include <ctime>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace {

using fake_hid::StartReply;

// Answers every variable as unset, so the LANG or LC_ALL of the machine that runs the tests can't
// change a result. It has the shape parse_options wants for its second argument, and the runs hand
// the same function to FlashIo::environment.
std::optional<std::string> no_environment(const char*) { return std::nullopt; }

// -- The options ------------------------------------------------------------------------------

struct OptionCase {
    // The words after the program's name, which is not among them: an empty list is a command line
    // with no arguments, and that is refused for want of an image.
    std::vector<std::string> arguments;
    std::string error;  // a part of the error; empty when the arguments are good
    // Run only on rows that expect good arguments, after the parse has succeeded. Rows that expect
    // an error leave it null, and so may a good row that has nothing further to look at.
    std::function<void(const FlashOptions&)> check = nullptr;
};

// One table holds both sides: a row with an empty error must parse and pass its check, and a row
// with an error must yield no options and an error text containing that part. A new option needs
// rows for its value, for leaving it out, for a bad value and for the options it can't go with.
TEST(CliOptions, ParsesWhatItShouldAndRefusesTheRest)
{
    // The expected error is searched for as a part, so a row can pin down just the piece that
    // matters. For example, "not 'soon'" proves that the bad word is quoted back without fixing
    // the rest of the sentence.
    const std::vector<OptionCase> cases = {
        {{"--main", "a.bin"},
         "",
         [](auto& o) {
             // A FileList has a fixed place for each image: main, then ui, then voice. An image
             // that was not named stays an empty string in its place, so the list doesn't shrink
             // to the number of images given.
             EXPECT_EQ(o.files, (FileList{"a.bin", "", ""}));
         }},
        {{"--voice", "v.bin", "--main", "m.bin", "--ui", "u.bin"},
         "",
         [](auto& o) {
             // The options came as voice, main, ui, yet the files land in the order main, ui,
             // voice. The place comes from the option's name and not from its position on the
             // command line, and later code may rely on index 1 being the ui image.
             EXPECT_EQ(o.files, (FileList{"m.bin", "u.bin", "v.bin"}));
         }},
        {{"--ui=u.bin"}, "", [](auto& o) { EXPECT_EQ(o.files[1], "u.bin"); }},
        {{"--list"}, "", [](auto& o) { EXPECT_TRUE(o.list); }},
        {{"--main", "a", "--wait", "600", "--reboot-timeout", "30", "--json", "--verbose", "--language", "de"},
         "",
         [](auto& o) {
             EXPECT_EQ(o.wait_seconds, 600);
             EXPECT_EQ(o.reboot_timeout_seconds, 30);
             EXPECT_TRUE(o.json && o.verbose);
             EXPECT_EQ(o.language, "de");
         }},
        {{"--main", "a", "--wait=2.5"}, "", [](auto& o) { EXPECT_EQ(o.wait_seconds, 2.5); }},
        {{"--main", "a"},
         "",
         [](auto& o) {
             // These are the values when an option is absent: 180 seconds for the device to come
             // back, no waiting for a device to appear, and the three switches off. A change of
             // default has to be made here too.
             EXPECT_EQ(o.reboot_timeout_seconds, 180);
             EXPECT_EQ(o.wait_seconds, 0);
             EXPECT_FALSE(o.json || o.verbose || o.list);
         }},
        {{"--help"}, "", [](auto& o) { EXPECT_TRUE(o.help); }},
        {{"--version"}, "", [](auto& o) { EXPECT_TRUE(o.version); }},
        {{}, "no image to flash"},
        {{"--json"}, "no image to flash"},
        {{"--main"}, "--main needs a file"},
        {{"--main="}, "no image to flash"},  // left out, as an empty KEY= of a configuration file
        {{"--main=", "--ui", "u.bin", "--port=", "--record="},
         "",
         [](auto& o) {
             // The empty --main= leaves slot 0 empty and isn't an error here because --ui names an
             // image. On its own, as in the row with just --main=, the same word ends in "no image
             // to flash".
             EXPECT_EQ(o.files, (FileList{"", "u.bin", ""}));
             EXPECT_TRUE(o.ports.empty());
             EXPECT_TRUE(o.record_file.empty());
         }},
        {{"--main", "", "--ui", "u.bin"}, "--main needs a file"},  // a separate empty word is a mistake
        {{"--main", "a", "--journal", "--station-name", "line1"},
         "",
         [](auto& o) {
             // --journal is a switch and must not take the word after it. Had it done so,
             // --station-name would be lost and "line1" would be refused as an unexpected
             // argument.
             EXPECT_TRUE(o.journal);
             EXPECT_EQ(o.station_name, "line1");
         }},
        {{"--main", "a", "--main", "b"}, "--main is given twice"},
        {{"--main", "a", "--main-sha256", std::string(64, 'A')},
         "",
         [](auto& o) { EXPECT_EQ(o.pinned_sha256[0], std::string(64, 'a')); }},
        {{"--ui", "u", "--ui-sha256=", "--voice-sha256="},
         "",
         [](auto& o) { EXPECT_TRUE(o.pinned_sha256[1].empty()); }},  // left out
        {{"--main", "a", "--main-sha256", "abc"}, "needs a SHA-256: 64 hex digits, not 'abc'"},
        {{"--main", "a", "--main-sha256", std::string(63, '0') + "g"}, "needs a SHA-256"},
        {{"--main", "a", "--ui-sha256", std::string(64, '0')}, "--ui-sha256 pins an image that --ui does not name"},
        {{"a.bin"}, "unexpected argument 'a.bin'"},
        {{"--mian", "a"}, "unknown option '--mian'"},
        {{"-m", "a"}, "unknown option '-m'"},
        {{"--main", "a", "--wait"}, "--wait needs a number of seconds"},
        {{"--main", "a", "--wait", "soon"}, "not 'soon'"},
        {{"--main", "a", "--wait", "-1"}, "not '-1'"},
        {{"--main", "a", "--reboot-timeout", "0"}, "from 1, not '0'"},
        {{"--main", "a", "--reboot-timeout", "1.5"}, "whole number"},
        {{"--main", "a", "--language", "xx"}, "unknown language 'xx'; one of: en da nl"},
        {{"--main", "a", "--json=yes"}, "--json takes no value"},
        {{"--list", "--main", "a"}, "--list flashes nothing"},
        {{"--main", "a", "--port", "1-1"}, "", [](auto& o) { EXPECT_EQ(o.ports, std::vector<std::string>{"1-1"}); }},
        {{"--main", "a", "--station", "--port", "1-1,3-2.4", "--port=2-1", "--record", "r.jsonl"},
         "",
         [](auto& o) {
             // Ports add up over repeated options and over commas in one value, in the order
             // given: "1-1,3-2.4" followed by "2-1" makes three entries. Most other options refuse
             // to be given twice, and a port repeated within this list is refused as well.
             EXPECT_EQ(o.ports, (std::vector<std::string>{"1-1", "3-2.4", "2-1"}));
             EXPECT_TRUE(o.station);
             EXPECT_EQ(o.record_file, "r.jsonl");
         }},
        {{"--main", "a", "--station", "--continuous"}, "", [](auto& o) { EXPECT_TRUE(o.continuous); }},
        {{"--main", "a", "--serial", "SN 1"}, "", [](auto& o) { EXPECT_EQ(o.serial, "SN 1"); }},
        {{"--main", "a", "--port"}, "--port needs a USB port path"},
        {{"--main", "a", "--port", "1-1,,2-1"}, "not ''"},
        {{"--main", "a", "--port", "1 1"}, "not '1 1'"},
        {{"--main", "a", "--station", "--port", "1-1", "--port", "1-1"}, "port 1-1 is given twice"},
        {{"--main", "a", "--port", "1-1,2-1"}, "several ports are flashed with --station"},
        {{"--main", "a", "--port", "1-1", "--serial", "S"}, "not both"},
        {{"--main", "a", "--station", "--serial", "S"}, "--serial chooses one device"},
        {{"--main", "a", "--continuous"}, "--continuous is a way of running a --station"},
        {{"--main", "a", "--station", "--continuous", "--wait", "5"}, "takes no --wait"},
        {{"--list", "--port", "1-1"}, "--list flashes nothing"},
        {{"--main", "a", "--record"}, "--record needs a file"},
        {{"--release", "r/release.json", "--trust", "a.pub"},
         "",
         [](auto& o) {
             // The release path goes in a field of its own and the three image slots stay empty,
             // since a release names its own images. This is also why the rows below refuse
             // --release together with --main or with a pinned SHA-256.
             EXPECT_EQ(o.release, "r/release.json");
             EXPECT_EQ(o.trusted_keys, std::vector<std::string>{"a.pub"});
             EXPECT_EQ(o.files, (FileList{"", "", ""}));
         }},
        // A service's TRUST= names several keys in one value.
        {{"--release", "r.json", "--trust", "a.pub;b b.pub", "--trust=c.pub", "--station"},
         "",
         [](auto& o) {
             // Keys are split at ';' and not at spaces, so "b b.pub" stays one file name. The
             // value "a.pub;b b.pub" and the later "c.pub" join into one list of three, in order.
             EXPECT_EQ(o.trusted_keys, (std::vector<std::string>{"a.pub", "b b.pub", "c.pub"}));
         }},
        // A service's empty RELEASE= and TRUST= leave them out.
        {{"--release=", "--trust=", "--main", "m.bin"},
         "",
         [](auto& o) {
             // An empty --release= has to count as absent in the checks between options too.
             // Otherwise it would clash with --main, or ask for a key that the empty --trust=
             // doesn't give.
             EXPECT_TRUE(o.release.empty());
             EXPECT_TRUE(o.trusted_keys.empty());
         }},
        {{"--check-release", "r.json", "--trust", "a.pub", "--json", "--language", "de"},
         "",
         [](auto& o) { EXPECT_EQ(o.check_release, "r.json"); }},
        {{"--release", "r.json"}, "--release needs the key the release is signed with"},
        {{"--release", "r.json", "--trust="}, "--release needs the key"},
        {{"--check-release", "r.json"}, "--check-release needs the key"},
        {{"--release", "r.json", "--trust"}, "--trust needs a file"},
        {{"--release", "r.json", "--trust", "a.pub;;b.pub"}, "separated by ';', not 'a.pub;;b.pub'"},
        {{"--release", "r.json", "--trust=;a.pub"}, "not ';a.pub'"},
        {{"--release", "r.json", "--trust", "k", "--main", "m"}, "--release names its own images"},
        {{"--release", "r.json", "--trust", "k", "--ui-sha256", std::string(64, '0')},
         "--release names its own images"},
        {{"--trust", "k", "--main", "m"}, "--trust names the keys a release is checked with"},
        {{"--check-release", "r.json", "--trust", "k", "--record", "u.jsonl"}, "--check-release verifies a release"},
        {{"--check-release", "r.json", "--trust", "k", "--main", "m"}, "--check-release verifies a release"},
        {{"--list", "--release", "r.json", "--trust", "k"}, "--list flashes nothing"},
        {{"--report", "u.jsonl", "--trust", "k"}, "--report reads records and flashes nothing"},
        {{"--report", "u.jsonl", "--check-release", "r.json"}, "--report reads records and flashes nothing"},
        {{"--release", "r.json", "--release", "s.json", "--trust", "k"}, "--release is given twice"},
        // The web board and the line's rules, a station's alone.
        {{"--main", "a", "--station", "--board", "8470", "--port", "1-1,2-1", "--port-name", "1-1=Slot 1, left",
          "--port-name=2-1=Slot 2", "--batch", "100", "--stop-after-failures", "3", "--set-aside-port", "2"},
         "",
         [](auto& o) {
             EXPECT_EQ(o.board, "8470");
             // The second name is given as --port-name=2-1=Slot 2: the first '=' ends the option's
             // name and the next one parts the port from its label. The comma in "Slot 1, left" is
             // kept, because names are separated by ';' and not by commas as ports are.
             EXPECT_EQ(o.port_names,
                       (std::vector<std::pair<std::string, std::string>>{{"1-1", "Slot 1, left"}, {"2-1", "Slot 2"}}));
             EXPECT_EQ(o.batch, 100);
             EXPECT_EQ(o.stop_after_failures, 3);
             EXPECT_EQ(o.set_aside_after, 2);
         }},
        // A service's PORT_NAMES=: one value names every slot, ';' between them.
        {{"--main", "a", "--station", "--port-name=1-1=Slot 1;2-1=Slot 2, right;"},
         "",
         [](auto& o) {
             // The value ends in ';' and still gives two names, not a third empty one. Lists of
             // keys are stricter: there an empty entry, as in ";a.pub", is refused.
             EXPECT_EQ(o.port_names,
                       (std::vector<std::pair<std::string, std::string>>{{"1-1", "Slot 1"}, {"2-1", "Slot 2, right"}}));
         }},
        {{"--main", "a", "--station",
          "--board=", "--port-name=", "--batch=", "--stop-after-failures=", "--set-aside-port="},
         "",
         [](auto& o) {
             EXPECT_TRUE(o.board.empty() && o.port_names.empty());
             // Zero means that the rule is off. Nobody can type it: the accepted range starts at 1
             // and "--batch 0" is refused, so a zero can come from leaving the option out and from
             // nothing else. The sum checks all three at once.
             EXPECT_EQ(o.batch + o.stop_after_failures + o.set_aside_after, 0);
         }},
        {{"--main", "a", "--station", "--board", "0"}, "", [](auto& o) { EXPECT_EQ(o.board, "0"); }},
        {{"--main", "a", "--station", "--board", "[::1]:8470"}, "", [](auto& o) { EXPECT_EQ(o.board, "[::1]:8470"); }},
        {{"--main", "a", "--station", "--board", "::1:8470"}, "--board needs [ADDRESS:]PORT"},
        {{"--main", "a", "--station", "--board", "70000"}, "not '70000'"},
        {{"--main", "a", "--station", "--board", "8470", "--board", "8471"}, "--board is given twice"},
        {{"--main", "a", "--station", "--port-name", "1-1"}, "--port-name needs PORT=NAME"},
        {{"--main", "a", "--station", "--port-name", "1-1="}, "not '1-1='"},
        {{"--main", "a", "--station", "--port-name", "1 1=Slot"}, "not '1 1=Slot'"},
        {{"--main", "a", "--station", "--port-name", "1-1=Slot\tone"}, "--port-name needs PORT=NAME"},
        {{"--main", "a", "--station", "--port-name", "1-1=A;1-1=B"}, "port 1-1 is named twice"},
        {{"--main", "a", "--station", "--batch", "0"}, "--batch needs a whole number from 1 to 1000000, not '0'"},
        {{"--main", "a", "--station", "--batch", "2.5"}, "not '2.5'"},
        {{"--main", "a", "--station", "--stop-after-failures", "1001"}, "from 1 to 1000, not '1001'"},
        {{"--main", "a", "--station", "--set-aside-port", "-1"}, "--set-aside-port needs a whole number"},
        {{"--main", "a", "--station", "--set-aside-port"}, "--set-aside-port needs a whole number from 1 to 1000"},
        {{"--main", "a", "--board", "8470"}, "--board goes with --station"},
        {{"--main", "a", "--port-name", "1-1=Slot 1"}, "--port-name goes with --station"},
        {{"--main", "a", "--batch", "5"}, "--batch goes with --station"},
        {{"--main", "a", "--stop-after-failures", "3"}, "--stop-after-failures goes with --station"},
        {{"--main", "a", "--set-aside-port", "2"}, "--set-aside-port goes with --station"},
        {{"--report", "r.jsonl", "--board", "8470"}, "--report reads records and flashes nothing"},
    };
    for (const auto& c : cases) {
        // The row's arguments joined by spaces, printed with a failure so that the row can be
        // found in the table.
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        const ParsedOptions parsed = parse_options(c.arguments, no_environment);
        // A good row that fails to parse ends the test, because its check would read options that
        // don't exist. A refused row has nothing to read, so it uses EXPECT and the rows after it
        // still run.
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.options) << shown << ": " << parsed.error;
            if (c.check) c.check(*parsed.options);
        } else {
            EXPECT_FALSE(parsed.options) << shown;
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << shown << ": " << parsed.error;
        }
    }
}

// The language is the part of the locale before '_', looked for in LC_ALL, then LC_MESSAGES, then
// LANG. A language without a translation, such as ja, gives English and no error. The region, the
// encoding and an @euro ending don't matter, but sr_RS@latin is expected to give English.
TEST(CliOptions, TheLanguageComesFromTheLocaleWhenItIsOneOfTheFourteen)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::string language;
    } cases[] = {
        {{}, "en"},
        {{{"LANG", "de_DE.UTF-8"}}, "de"},
        {{{"LANG", "pt_BR.UTF-8"}}, "pt"},
        {{{"LANG", "ja_JP.UTF-8"}}, "en"},
        {{{"LANG", "C"}}, "en"},
        {{{"LANG", "fi_FI"}, {"LC_MESSAGES", "sv_SE.UTF-8"}}, "sv"},
        {{{"LANG", "fi_FI"}, {"LC_MESSAGES", "sv_SE"}, {"LC_ALL", "el_GR.UTF-8"}}, "el"},
        {{{"LC_ALL", ""}, {"LANG", "tr_TR.UTF-8"}}, "tr"},  // an empty variable counts as unset
        {{{"LANG", "sr_RS@latin"}}, "en"},
        {{{"LANG", "is_IS@euro"}}, "is"},
    };
    for (const auto& c : cases) {
        // Tells an absent variable (nullopt) from one that is set but empty (an empty string). The
        // row with LC_ALL="" needs that difference: it shows that the parser itself passes over
        // the empty value and goes on to LANG.
        const auto environment = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        };
        const auto parsed = parse_options({"--main", "a"}, environment);
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(parsed.options->language, c.language) << (c.environment.empty() ? "" : c.environment.begin()->second);
    }
    // An explicit --language beats the environment. The function here answers de_DE to whatever
    // name it is asked for, so no variable could be the source of "it".
    EXPECT_EQ(parse_options({"--main", "a", "--language", "it"},
                            [](const char*) { return std::optional<std::string>("de_DE"); })
                  .options->language,
              "it");
}

TEST(CliOptions, HelpNamesEveryOptionAndExitStatus)
{
    const std::string help = help_text();
    // The parts are searched for anywhere in the text, so the blanks around the exit statuses
    // matter. "  1 " with its blank behind can't be met by the line for 130, and each status has
    // to be there on its own account.
    for (const char* part : {"--main FILE",
                             "--ui FILE",
                             "--voice FILE",
                             "--list",
                             "--wait SECONDS",
                             "--reboot-timeout SECONDS",
                             "--language CODE",
                             "--json",
                             "--verbose",
                             "--help",
                             "--version",
                             "-h, --help",
                             "-V, --version",
                             "--log FILE",
                             "--port PORT",
                             "--serial SERIAL",
                             "--station",
                             "--continuous",
                             "--record FILE",
                             "--journal",
                             "--station-name NAME",
                             "--retries N",
                             "--metrics FILE",
                             "--report FILE...",
                             "--since TIME, --until TIME",
                             "--csv",
                             "--release FILE",
                             "--trust KEYFILE",
                             "--check-release FILE",
                             "--board [ADDRESS:]PORT",
                             "--port-name PORT=NAME",
                             "--batch K",
                             "--stop-after-failures N",
                             "--set-aside-port M",
                             "Exit status:",
                             "  0 ",
                             "  1 ",
                             "  2 ",
                             "  3 ",
                             "  4 ",
                             "  5 ",
                             "  6 ",
                             "  9 ",
                             "  130 "})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(CliOptions, BashCompletionOffersEveryOptionAndLanguage)
{
    // HALVEX_SOURCE_DIR is set when the tests are built, so the file is read from the source tree
    // and the test doesn't depend on the folder it is started in.
    std::ifstream file(std::string(HALVEX_SOURCE_DIR) + "/packaging/halvex-flash.bash-completion");
    ASSERT_TRUE(file) << "the completion file";
    // The braces matter: with round brackets this line could be read as the declaration of a
    // function, and completion would not be a string at all.
    const std::string completion{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // An option has to stand between blanks or quotes to count. Without that, "--port" would be
    // found inside "--port-name", and its own entry could go missing unseen.
    for (const char* option : {"--main",
                               "--ui",
                               "--voice",
                               "--list",
                               "--wait",
                               "--reboot-timeout",
                               "--language",
                               "--json",
                               "--verbose",
                               "--help",
                               "--version",
                               "--log",
                               "--port",
                               "--serial",
                               "--station",
                               "--continuous",
                               "--record",
                               "--journal",
                               "--station-name",
                               "--board",
                               "--port-name",
                               "--batch",
                               "--stop-after-failures",
                               "--set-aside-port",
                               "--release",
                               "--trust",
                               "--check-release"})
        EXPECT_TRUE(std::regex_search(completion, std::regex(std::string("[ \"]") + option + "[ \"]"))) << option;
    // Builds the codes as the shell file has to spell them: in the order of LANGUAGES, one blank
    // between them, the whole in double quotes. Adding or moving a language in the table fails
    // this test until the completion file follows.
    std::string codes;
    for (const auto& language : LANGUAGES) codes += (codes.empty() ? "" : " ") + std::string(language.code);
    EXPECT_NE(completion.find("\"" + codes + "\""), std::string::npos) << "the 14 codes in table order: " << codes;
}

// -- The Ctrl-C rule --------------------------------------------------------------------------

TEST(CliInterrupt, TheFirstSignalWarnsAndASecondWithinFiveSecondsAbandons)
{
    // The times are in seconds. The limit includes 5.0 itself. A signal that comes too late warns
    // again and starts a new five seconds: after 0 and 5.1, the one at 7 abandons because it is
    // 1.9 after the second, though 7 after the first. Signals ten or more apart go on warning
    // without end.
    const std::vector<std::vector<std::pair<double, InterruptAction>>> sequences = {
        {{0, InterruptAction::warn}, {4.9, InterruptAction::abandon}},
        {{0, InterruptAction::warn}, {5.0, InterruptAction::abandon}},
        {{0, InterruptAction::warn}, {5.1, InterruptAction::warn}, {7, InterruptAction::abandon}},
        {{0, InterruptAction::warn}, {20, InterruptAction::warn}, {30, InterruptAction::warn}},
    };
    for (const auto& sequence : sequences) {
        // A rule remembers its last warning, so every sequence needs a fresh one. Otherwise the
        // first signal of a sequence would be measured against the end of the sequence before it.
        InterruptRule rule;
        for (const auto& [at, expected] : sequence) EXPECT_EQ(rule.on_signal(at), expected) << "signal at " << at;
    }
    // The shell's convention of 128 plus the signal's number: SIGINT is 2, SIGTERM 15 and SIGHUP
    // 1, which gives 130, 143 and 129.
    EXPECT_EQ(signal_exit_status(os::StopSignal::interrupt), 130);
    EXPECT_EQ(signal_exit_status(os::StopSignal::terminate), 143);
    EXPECT_EQ(signal_exit_status(os::StopSignal::hangup), 129);
}

// -- Runs against the fake device -------------------------------------------------------------

struct Captured {
    // Real files with descriptors, because FlashIo takes descriptor numbers for its output. What
    // is written adds up over runs that share one Captured, so a test that must judge a second run
    // by itself makes another.
    CaptureFile out{"stdout"};
    CaptureFile err{"stderr"};
    std::string out_text() const { return out.text(); }
    std::string err_text() const { return err.text(); }
};

// Gives each test a fresh fake device world, a virtual clock, a captured trace and three image
// files. The tests describe devices with fake_hid::add_device, run the program through flash, then
// compare the exit status, the output and what the device received.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake's devices, counters and clock are shared by the whole process, so whatever the
        // last test left has to go first. With the virtual clock installed, waits of minutes take
        // no such time in the tests.
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        for (int row = 0; row < ROW_COUNT; ++row) {
            // Each image has its own size and its own pattern: 2035 bytes from seed 40, 4570 from
            // 41 and 7105 from 42. Two images sent in the wrong order or one sent twice therefore
            // can't compare equal to what is expected.
            images[row] = pattern_image(2035 * (row + 1) + 500 * row, 40 + row);
            paths[row] = write_temp_image(images[row]);
        }
    }
    void TearDown() override
    {
        // Checked after every test of this fixture, failed runs included: whichever way flash_main
        // returned, it must have closed the device.
        EXPECT_EQ(fake_hid::open_handles(), 0);
        // The language is global to the process and a test may have left it at German. Later tests
        // look for English texts.
        set_current_language("en");
        trace_capture::stop();
    }
    // Runs the whole program in this process with its outside replaced: the fake's device watcher,
    // two files for output, no environment and this fixture's inbox for signals. It returns the
    // exit status. The hook is handed over here, so on_status has to be set before the call.
    int flash(const std::vector<std::string>& arguments, Captured& into)
    {
        FlashIo io;
        io.watch_devices = fake_hid::watch_devices;
        io.console.out_fd = into.out.fd();
        io.console.err_fd = into.err.fd();
        io.environment = no_environment;
        io.signals = &signals;
        io.on_status = on_status;
        return flash_main(arguments, io);
    }
    int flash(const std::vector<std::string>& arguments) { return flash(arguments, captured); }
    // Reduces the fake's deliveries to their bytes, in the order they arrived, so that one
    // comparison checks content, order and count. The local images hides the fixture's member of
    // the same name.
    std::vector<std::vector<std::uint8_t>> delivered()
    {
        std::vector<std::vector<std::uint8_t>> images;
        for (const auto& d : fake_hid::deliveries()) images.push_back(d.image);
        return images;
    }

    Captured captured;
    // The index is the firmware's row: 0 main, 1 ui, 2 voice. paths uses the same index for the
    // file that holds the same bytes.
    std::array<std::vector<std::uint8_t>, ROW_COUNT> images;
    std::array<std::string, ROW_COUNT> paths;
    // Stands in for the handler of real signals. A signal posted before flash is called waits in
    // the inbox until the run looks for it.
    ServiceInbox signals;
    std::function<void(const Status&)> on_status;
};

TEST_F(Cli, ThreeImagesReachTheDeviceInOrderAndExitZero)
{
    fake_hid::add_device({});
    // The options are given voice first on purpose. The device must still receive main, ui and
    // voice in that order.
    EXPECT_EQ(flash({"--voice", paths[2], "--main", paths[0], "--ui", paths[1]}), exit_code_of(Outcome::completed));
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0], images[1], images[2]}));
    const std::string out = captured.out_text();
    for (const char* status : {"Updating firmware 1 of 3...", "Updating firmware 3 of 3...",
                               "Device is ready. Continuing with next firmware stage...", "Update completed"})
        EXPECT_NE(out.find(std::string(status) + "\n"), std::string::npos) << status;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "plain lines when not a terminal";
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape codes when not a terminal";
    EXPECT_NE(out.find("Stage 2 of 3: image.bin"), std::string::npos) << out;
    EXPECT_TRUE(captured.err_text().empty()) << captured.err_text();
}

// --retries: a stage tried again is said, in words and in JSON, and recorded with its attempt.
TEST_F(Cli, ARetriedStageIsSaidAndRecordedWithItsAttempts)
{
    fake_hid::DeviceScript unit;
    unit.port = "1-1";
    unit.serial = L"RT1";
    // The device disappears at the first block of the first image and then comes back, so the
    // first attempt fails with device_lost and the second can succeed. The ui stage meets no
    // trouble and is done in one attempt.
    unit.vanish_at_block = 0;
    unit.back_after_pull = 2;
    fake_hid::add_device(unit);
    const std::string record = temp_dir() + "/retried.jsonl";
    // The test reads the first line of the record. One left by an earlier run in the same folder
    // could be taken for this run's.
    std::filesystem::remove(os::path_from_utf8(record));
    EXPECT_EQ(flash({"--retries", "2", "--record", record, "--main", paths[0], "--ui", paths[1]}),
              exit_code_of(Outcome::completed))
        << captured.err_text();
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0], images[1]}));
    EXPECT_NE(captured.out_text().find("Stage 1 of 2: failed: "), std::string::npos) << captured.out_text();
    EXPECT_NE(captured.out_text().find("Trying stage 1 of 2 again: attempt 2\n"), std::string::npos);
    std::ifstream lines(os::path_from_utf8(record));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(R"("stages":[{"firmware":"main","file":")"), std::string::npos);
    EXPECT_NE(line.find(R"("outcome":"complete","attempt":2},{"firmware":"ui")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("outcome":"complete","attempt":1}])"), std::string::npos) << line;
    // The unit's own figure is not the sum over its stages: main took 2 attempts and ui took 1,
    // and the unit is recorded with 2.
    EXPECT_NE(line.find(R"("attempts":2)"), std::string::npos) << line;

    // The script is added again from the start, so the device disappears once more. A single
    // failure needs a single retry, hence --retries 1 is enough here.
    fake_hid::reset();
    fake_hid::add_device(unit);
    Captured json_run;
    EXPECT_EQ(flash({"--json", "--retries", "1", "--main", paths[0]}, json_run), exit_code_of(Outcome::completed));
    const std::string out = json_run.out_text();
    EXPECT_NE(out.find(R"("event":"retry",)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("stage":1,"stages":1,"firmware":"main","reason":"device_lost","attempt":2})"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("bytes":)" + std::to_string(images[0].size()) + R"(,"attempt":2})"), std::string::npos)
        << "the stage_start of the second attempt says so";

    // Values on both sides of the range, a word and a fraction. All four are errors of usage, so
    // the run ends before it gets to a device.
    for (const char* wrong : {"-1", "101", "two", "1.5"})
        EXPECT_EQ(flash({std::string("--retries=") + wrong, "--main", paths[0]}), exit_code_of(Outcome::usage))
            << wrong;
    // A service's empty RETRIES= leaves it out.
    const auto left_out = parse_options({"--retries=", "--main", paths[0]}, no_environment);
    ASSERT_TRUE(left_out.options) << left_out.error;
    EXPECT_EQ(left_out.options->retries, 0);
}

// Every way a run fails has its exit status and a message that says why; the trace names it too.
TEST_F(Cli, EveryFailureHasItsExitStatusAndReason)
{
    struct Case {
        const char* name;
        // The devices attached when the run starts; an empty list is a machine with none. A
        // reboot_seconds of -1 describes a device that takes its first image and doesn't return.
        std::vector<fake_hid::DeviceScript> devices;
        std::vector<std::string> extra;
        // How many images are named: 1 is main alone, 2 is main and ui. It also sets the total in
        // the expected trace, as in "Stage 1 of 2".
        int rows;
        int expected;
        const char* message;
        const char* trace;  // the start of the trace line that names it
    } cases[] = {
        {"rejected start",
         {{.start_replies = {StartReply::WrongCommand}}},
         {},
         2,
         exit_code_of(Outcome::failed),
         "refused the start of the update",
         "Stage 1 of 2 failed: start_refused"},
        {"unanswered start",
         {{.start_replies = {StartReply::Timeout}}},
         {},
         1,
         exit_code_of(Outcome::failed),
         "did not answer the start",
         "Stage 1 of 1 failed: start_no_reply"},
        {"open fails",
         {{.opens_fail = true}},
         {},
         1,
         exit_code_of(Outcome::failed),
         "found but could not be opened",
         "Stage 1 of 1 failed: open_failed ("},
        {"permission",
         {{.opens_fail = true, .open_denied = true}},
         {},
         1,
         exit_code_of(Outcome::permission_denied),
         "70-halvex-hid-iap.rules",
         "Stage 1 of 1 failed: permission_denied"},
        {"permission with --wait",
         {{.opens_fail = true, .open_denied = true}},
         {"--wait", "600"},
         1,
         exit_code_of(Outcome::permission_denied),
         "sudo udevadm control --reload && sudo udevadm trigger",
         "Stage 1 of 1 failed: permission_denied"},
        {"cable pulled",
         {{.vanish_at_block = 1}},
         {},
         1,
         exit_code_of(Outcome::failed),
         "disconnected during the transfer (block 2 of 2)",
         "Stage 1 of 1 failed: device_lost at block 1/1"},
        {"no device",
         {},
         {},
         1,
         exit_code_of(Outcome::no_device),
         "no HID IAP device found",
         "Stage 1 of 1 failed: no_device"},
        {"no device within --wait",
         {},
         {"--wait", "5"},
         1,
         exit_code_of(Outcome::no_device),
         "no HID IAP device found",
         "Stage 1 of 1 failed: no_device"},
        {"never back",
         {{.reboot_seconds = -1}},
         {"--reboot-timeout", "3"},
         2,
         exit_code_of(Outcome::not_back),
         "did not come back",
         "Stage 2 of 2 failed: not_back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a clean start: devices of the last case must be gone, and its trace
        // lines would spoil the count of exactly one below.
        fake_hid::reset();
        trace_capture::clear();
        Captured output;
        for (const auto& d : c.devices) fake_hid::add_device(d);
        std::vector<std::string> arguments = c.extra;
        for (int row = 0; row < c.rows; ++row) {
            arguments.push_back(row == 0 ? "--main" : "--ui");
            arguments.push_back(paths[row]);
        }
        const double before = fake_hid::now();
        EXPECT_EQ(flash(arguments, output), c.expected);
        EXPECT_NE(output.err_text().find(c.message), std::string::npos) << output.err_text();
        const auto lines = trace_capture::lines();
        // Exactly one trace line may name the failure. The position test wants " failed: " near
        // the front: in "Stage 1 of 1 failed: " it is at 12. A line without it gives npos, which
        // is huge and so fails the test for below 20.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(c.trace) && l.find(" failed: ") < 20; }),
            1)
            << c.trace;
        // Measured on the fake's clock. With no device the full 5 seconds must pass before the run
        // gives up. With a device that can't be opened for lack of permission, the run must end
        // well before the 600 seconds it was allowed, because waiting wouldn't change the
        // permission.
        if (c.extra.size() == 2 && c.extra[0] == "--wait") {
            const double waited = fake_hid::now() - before;
            if (c.expected == exit_code_of(Outcome::no_device))
                EXPECT_GE(waited, 5.0);
            else
                EXPECT_LT(waited, 5.0) << "a device this user may not open is not waited for";
        }
        if (c.extra.size() == 2 && c.extra[0] == "--reboot-timeout") {
            EXPECT_NE(
                output.out_text().find("Waiting for the device to reboot and reconnect as HID IAP... 3s remaining."),
                std::string::npos);
            EXPECT_LT(fake_hid::now() - before, 180.0 + 30) << "the short timeout, not 180 s";
        }
    }
}

// Every image named is read whole before any device is touched: one bad file and nothing happens.
TEST_F(Cli, EveryImageIsCheckedBeforeAnyDeviceIsTouched)
{
    // A good device is attached, so the run would have something to flash. Without it, the zero
    // counts at the end would prove nothing.
    fake_hid::add_device({});
    const std::string folder = temp_dir() + "/folder";
    std::filesystem::create_directories(folder);
    const std::string big = write_temp_image({}, "big.bin");
    // Growing an empty file gives one byte more than the limit without building such an image in
    // memory. One byte is enough to show that the limit itself is the border.
    std::filesystem::resize_file(big, MAX_IMAGE_BYTES + 1);
    const std::string empty = write_temp_image({}, "empty.bin");
    // Several rows name a good main image first and a bad second one. A program that checked each
    // image just before its own stage would flash the first and then stop, leaving the device half
    // updated.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } runs[] = {
        {{"--main", paths[0], "--ui", temp_dir() + "/missing.bin"}, "missing.bin: no such file"},
        {{"--main", folder}, "folder: not a regular file"},
        {{"--voice", big}, "larger than the 256 MiB"},
        {{"--main", paths[0], "--voice", empty}, "empty.bin: the file is empty"},
        {{"--main", paths[0], "--bogus"}, "unknown option '--bogus'"},
        {{"--main", paths[0], "--ui", paths[1], "--ui-sha256", std::string(64, '0')},
         "not the 0000000000000000000000000000000000000000000000000000000000000000 it is pinned to"},
    };
    for (const auto& run : runs) {
        Captured output;
        EXPECT_EQ(flash(run.arguments, output), exit_code_of(Outcome::usage)) << run.message;
        EXPECT_NE(output.err_text().find(run.message), std::string::npos) << output.err_text();
    }
    // Nothing is reset between the runs, so these counts cover all of them: not one looked for a
    // device, let alone opened it.
    EXPECT_EQ(fake_hid::enumerate_calls(), 0);
    EXPECT_EQ(fake_hid::open_calls(), 0);
    EXPECT_TRUE(fake_hid::stages(0).empty());
}

// An image pinned to its SHA-256 is flashed when it is that image.
TEST_F(Cli, APinnedImageIsFlashedWhenItIsThatImage)
{
    fake_hid::add_device({});
    EXPECT_EQ(flash({"--main", paths[0], "--main-sha256", sha256_hex(images[0])}), exit_code_of(Outcome::completed))
        << captured.err_text();
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0]}));
}

#ifndef _WIN32
// An image rewritten in place while it is read is never flashed as parts of two versions: the
// bytes flashed are one version or the other, or the file is refused. Each version is written with
// one call, so that between two writes the file is always one version whole. Each write puts the
// file's time back a minute, as a copy that keeps times does: the file looks quiet, is read while
// it is written, and only the second look at its bytes can tell.
TEST_F(Cli, AnImageRewrittenWhileItIsReadIsOneVersionOrRefused)
{
    const std::size_t size = std::size_t{8} << 20;
    // Both versions have the same length. The file therefore never grows or shrinks while it is
    // rewritten, and its size can't give the change away.
    const std::vector<std::uint8_t> a = pattern_image(size, 1), b = pattern_image(size, 2);
    const std::string path = write_temp_image(a, "rewritten.bin");
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        // Opened without O_TRUNC: each pwrite goes over the old bytes from offset 0, and the file
        // isn't empty in between.
        const int fd = ::open(path.c_str(), O_WRONLY);
        timespec earlier{};
        ::clock_gettime(CLOCK_REALTIME, &earlier);
        // Worked out once, before the loop, so every write ends by setting the very same time. The
        // two entries of times are the access time and the modification time.
        earlier.tv_sec -= 60;
        const timespec times[2] = {earlier, earlier};
        for (int turn = 0; writing; ++turn) {
            const auto& version = turn % 2 ? a : b;
            // The file starts as a, so turn 0 writes b. A short write would leave a file made of
            // both versions by the writer's own doing, so the loop ends there.
            if (::pwrite(fd, version.data(), version.size(), 0) != static_cast<ssize_t>(version.size())) break;
            ::futimens(fd, times);
            std::this_thread::yield();
        }
        ::close(fd);
    });
    int refused = 0;
    for (int run = 0; run < 4; ++run) {
        // The writer has to be joined, not just told to stop: it may still be in the middle of a
        // write when the flag changes. After the join the file is one version whole.
        if (run == 3) {  // at rest at last: one version, whole, is flashed
            writing = false;
            writer.join();
        }
        fake_hid::reset();
        fake_hid::add_device({.keep_received = true});
        Captured output;
        const int code = flash({"--main", path}, output);
        // A refusal is a right answer while the file is being written, but it must give that
        // reason and no other. Timing decides how many of the first three runs end this way.
        if (code == exit_code_of(Outcome::usage)) {
            EXPECT_NE(output.err_text().find("kept changing while it was read"), std::string::npos)
                << output.err_text();
            refused++;
            continue;
        }
        ASSERT_EQ(code, exit_code_of(Outcome::completed)) << output.err_text();
        const auto images_delivered = delivered();
        ASSERT_EQ(images_delivered.size(), 1u);
        EXPECT_TRUE(images_delivered[0] == a || images_delivered[0] == b) << "run " << run << ": a torn image";
    }
    EXPECT_LT(refused, 4) << "the file at rest was refused";
    std::printf("rewritten image: %d of 4 runs refused\n", refused);
}
#endif

// A file dated ahead of the clock (a stick written in local time, a fast build host) is read at
// once: its time says nothing of when it was last written.
TEST_F(Cli, AnImageDatedAheadOfTheClockIsFlashedWithoutWaiting)
{
    fake_hid::add_device({});
    const auto path = std::filesystem::path(os::path_from_utf8(paths[0]));
    // Uses the file clock's own now(), since the file clock and the system clock need not count
    // from the same moment. The file is then a full day ahead.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::hours(24));
    EXPECT_EQ(flash({"--main", paths[0]}), exit_code_of(Outcome::completed)) << captured.err_text();
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0]}));
}

// What is flashed is what was read before the first stage: a file changed on disk between stages
// changes nothing.
TEST_F(Cli, TheBytesReadFirstAreTheBytesFlashed)
{
    fake_hid::add_device({});
    // wait_reconnect is the status between two stages, so the ui file is deleted when main is done
    // and ui hasn't begun. Had the second stage opened its file then, it would fail.
    on_status = [this](const Status& status) {
        if (status.key == std::string_view("wait_reconnect")) std::filesystem::remove(paths[1]);
    };
    EXPECT_EQ(flash({"--main", paths[0], "--ui", paths[1]}), exit_code_of(Outcome::completed));
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0], images[1]}));
}

TEST_F(Cli, ListShowsEveryDeviceAndMarksHidIap)
{
    // The first device has foreign vendor and product numbers. The third has the right numbers but
    // no product name, and it too is listed with '-' and not '*': the numbers alone don't make a
    // device HID IAP.
    fake_hid::add_device({.path = "/dev/hidraw0", .vendor_id = 0x046d, .product_id = 0xc52b, .product = L"Receiver"});
    fake_hid::add_device({.path = "/dev/hidraw3", .serial = L"SN 7", .port = "3-2.4"});
    fake_hid::add_device({.path = "/dev/hidraw4", .product = std::nullopt, .port = "1-1"});
    fake_hid::add_device({.path = "/dev/hidraw5", .product = L"evil\x1b]0;owned\x07", .serial = L"\x1b[2J"});
    EXPECT_EQ(flash({"--list"}), exit_code_of(Outcome::completed));
    const std::string out = captured.out_text();
    EXPECT_NE(out.find("- /dev/hidraw0 046d:c52b Receiver  port=- serial=-\n"
                       "* /dev/hidraw3 0483:5750 HID IAP  port=3-2.4 serial=SN 7\n"
                       "- /dev/hidraw4 0483:5750 (no name)  port=1-1 serial=-\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a device's control characters reach the terminal escaped";
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(fake_hid::open_calls(), 0);
}

TEST_F(Cli, StatusesAndOwnLinesComeInTheChosenLanguage)
{
    // Replies are used up one per start: the first stage is accepted and the second refused. One
    // run therefore shows both a normal status and a failure's reason in German.
    fake_hid::add_device({.start_replies = {StartReply::Accept, StartReply::WrongCommand}});
    EXPECT_EQ(flash({"--language", "de", "--main", paths[0], "--ui", paths[1]}), exit_code_of(Outcome::failed));
    const std::string out = captured.out_text();
    EXPECT_NE(out.find("Firmware 1 von 2 wird aktualisiert...\n"), std::string::npos) << out;
    // The expected lines are fetched from the same texts the program uses, so a better translation
    // doesn't break the test. The language goes back to English at once because it is shared by
    // the process.
    set_current_language("de");
    const std::string stage_line = cli_t("cli_stage", {{"current", 1}, {"total", 2}, {"file", "image.bin"}});
    const std::string refused = cli_t("cli_reason_start_refused");
    set_current_language("en");
    EXPECT_NE(out.find(stage_line), std::string::npos) << out;
    EXPECT_NE(captured.err_text().find(refused), std::string::npos) << captured.err_text();
}

// Nothing is written to disk unless asked; --log FILE gets the whole trace.
TEST_F(Cli, NoFileIsWrittenUnlessLogNamesOne)
{
    fake_hid::add_device({});
    const std::string here = temp_dir() + "/cwd";
    std::filesystem::remove_all(here);
    std::filesystem::create_directories(here);
    const auto before = std::filesystem::current_path();
    // The run is made inside an empty folder, so that a file written under a relative name would
    // show up there. The folder belongs to the whole process and has to be put back before the
    // test ends.
    std::filesystem::current_path(here);
    trace_capture::stop();  // the real trace output, as the program has it
    EXPECT_EQ(flash({"--main", paths[0]}), exit_code_of(Outcome::completed));
    EXPECT_TRUE(std::filesystem::is_empty(here));

    const std::string log = here + "/trace.log";
    fake_hid::reset();
    fake_hid::add_device({});
    Captured second;
    EXPECT_EQ(flash({"--log", log, "--main", paths[0]}, second), exit_code_of(Outcome::completed));
    std::filesystem::current_path(before);
    std::ifstream file(log);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // The login manager's answer about sleep is traced whenever it comes, between these or not.
    const auto flashing = text.find("Flashing firmware\n");
    EXPECT_NE(flashing, std::string::npos) << text;
    // The search begins where the flashing line was found, so it proves the order as well as the
    // presence of the device list.
    EXPECT_NE(text.find("\nHID devices:", flashing), std::string::npos) << text;
    EXPECT_NE(text.find("Update complete.\n"), std::string::npos);
    // The capture was stopped above. It is started again so that TearDown finds the state that
    // SetUp made.
    trace_capture::start();
}

TEST_F(Cli, CtrlCBeforeTheUpdateStartsEndsAtOnce)
{
    fake_hid::add_device({});
    // Posted before the run, so the program finds it on its first look. No stage may have begun:
    // the device must not have seen so much as a start.
    signals.post(os::StopSignal::interrupt);
    EXPECT_EQ(flash({"--main", paths[0]}), 130);
    EXPECT_TRUE(fake_hid::stages(0).empty());
    fake_hid::reset();  // no device: SIGTERM comes during --wait
    signals.post(os::StopSignal::terminate);
    Captured output;
    EXPECT_EQ(flash({"--wait", "60", "--json", "--main", paths[0]}, output), 143);
    EXPECT_NE(output.out_text().find(R"("exit_code":143)"), std::string::npos) << output.out_text();
}

// The first Ctrl-C, SIGTERM or SIGHUP during the update is traced and reported, and the update
// goes on, whether it comes in a stage or in the wait between stages.
TEST_F(Cli, OneSignalDuringTheUpdateOnlyWarns)
{
    const std::pair<os::StopSignal, const char*> kinds[] = {{os::StopSignal::interrupt, "SIGINT"},
                                                            {os::StopSignal::terminate, "SIGTERM"},
                                                            {os::StopSignal::hangup, "SIGHUP"}};
    for (const auto& [signal, name] : kinds) {
        // One status comes inside a stage and the other between two stages. With three signals
        // that makes six runs, each of which has to complete.
        for (const char* key : {"updating_firmware_stage", "wait_reconnect"}) {
            SCOPED_TRACE(std::string(name) + " at " + key);
            fake_hid::reset();
            fake_hid::add_device({});
            trace_capture::clear();
            // The same status comes again for the second stage. A second signal then could fall
            // within 5 seconds of the first and abandon the update, which is a different test.
            bool sent = false;
            on_status = [&, signal = signal](const Status& status) {
                if (sent || status.key != std::string_view(key)) return;
                sent = true;
                signals.post(signal);
                fake_hid::close_gate();  // the update holds until the warning is out
                // The gate has to be opened from another thread, so that the hook can return and
                // the program can print its warning. The 200 ms are real time. The thread captures
                // nothing from this loop, so it may be detached and outlive these variables.
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    fake_hid::open_gate();
                }).detach();
            };
            Captured output;
            EXPECT_EQ(flash({"--json", "--main", paths[0], "--ui", paths[1]}, output),
                      exit_code_of(Outcome::completed));
            EXPECT_NE(output.out_text().find(std::string(R"("event":"interrupt")")), std::string::npos);
            EXPECT_NE(output.out_text().find(std::string(R"("signal":")") + name + "\""), std::string::npos);
            EXPECT_TRUE(trace_capture::contains(std::string("Received ") + name +
                                                " during the update; it goes on (a second within 5 s abandons it)"));
            EXPECT_EQ(fake_hid::deliveries().size(), 2u);
        }
    }
}

#ifndef _WIN32
// A second signal within 5 seconds ends the process at once with 128 + its number: in a child,
// through the real signal handling, with the update held mid-stage.
[[noreturn]] void signal_twice_during_update(const std::string& image, int number)
{
    // Static, because the handler given to watch_stop_signals captures nothing and can reach no
    // local variable.
    static ServiceInbox inbox;
    os::watch_stop_signals([](os::StopSignal signal) { inbox.post(signal); });
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    fake_hid::add_device({});
    static int to_raise = number;
    // The initial value of a static is taken on the first call alone, so the number is assigned
    // again for every call. The status hook below reads it without a capture.
    to_raise = number;
    FlashIo io;
    io.watch_devices = fake_hid::watch_devices;
    static CaptureFile out("stdout"), err("stderr");
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    io.environment = no_environment;
    io.signals = &inbox;
    io.on_status = [](const Status& status) {
        if (status.key != std::string_view("updating_firmware_stage")) return;
        fake_hid::close_gate();  // the transfer never gets further
        // The first raise is the warning and the second, straight after it, falls within the 5
        // seconds. With the gate closed the transfer can't finish first.
        std::raise(to_raise);
        std::raise(to_raise);
    };
    flash_main({"--json", "--main", image}, io);
    // Status 1 matches none of the expected 130, 143 and 129, so an update that ends normally
    // fails the test. _Exit runs no destructors and no exit handlers.
    std::_Exit(1);  // the update must not have ended by itself
}

TEST_F(Cli, ASecondSignalWithinFiveSecondsAbandonsTheUpdate)
{
    // In this style the child starts the test program afresh and doesn't just fork. That matters
    // where threads are in use: a fork copies only the calling thread and may leave locks held for
    // ever.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches whatever the child wrote to standard error, so the exit status
    // alone decides.
    EXPECT_EXIT(signal_twice_during_update(paths[0], SIGINT), ::testing::ExitedWithCode(130), "");
    EXPECT_EXIT(signal_twice_during_update(paths[0], SIGTERM), ::testing::ExitedWithCode(143), "");
    EXPECT_EXIT(signal_twice_during_update(paths[0], SIGHUP), ::testing::ExitedWithCode(129), "");
}

// A unit abandoned by a second signal in the middle of its image: its record says which stage
// failed, why, and at which block, and that the later stages never ran. `retried`: the start is
// answered only at the third attempt, so the stage is abandoned in its third.
[[noreturn]] void abandon_at_block(const std::string& main_image, const std::string& ui_image,
                                   const std::string& record, bool retried)
{
    static ServiceInbox inbox;
    os::watch_stop_signals([](os::StopSignal signal) { inbox.post(signal); });
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    // The fake closes its gate by itself when it reaches block 3. That gives the raising thread
    // below a sure sign that the transfer is in the middle of the image, with no guess at times.
    fake_hid::DeviceScript unit{.serial = L"AB1", .port = "1-1", .hold_at_block = 3};
    if (retried) unit.start_replies = {StartReply::Timeout, StartReply::Timeout, StartReply::Accept};
    fake_hid::add_device(unit);
    std::thread([] {
        while (!fake_hid::gate_closed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // By now the update is held, so both signals arrive during the stage. The first warns and
        // the second ends the process.
        std::raise(SIGTERM);
        std::raise(SIGTERM);
    }).detach();
    static CaptureFile out("stdout"), err("stderr");
    FlashIo io;
    io.watch_devices = fake_hid::watch_devices;
    io.console.out_fd = out.fd();
    io.console.err_fd = err.fd();
    io.environment = no_environment;
    io.signals = &inbox;
    std::vector<std::string> arguments = {"--main", main_image, "--ui", ui_image, "--record", record};
    // Two retries allow three attempts. The first two starts go unanswered and the third is
    // accepted, so the last allowed attempt is the one that gets abandoned.
    if (retried) arguments.insert(arguments.end(), {"--retries", "2"});
    flash_main(arguments, io);
    std::_Exit(1);  // the update must not have ended by itself
}

TEST_F(Cli, AnAbandonedStageIsRecordedAsFailedAtItsBlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 20355 bytes, for which the record gives a total of 10. Block 3 is thus well inside the
    // image, neither its first nor its last.
    const std::string big = write_temp_image(pattern_image(10 * 2035 + 5, 77), "big.bin");
    for (const bool retried : {false, true}) {
        SCOPED_TRACE(retried ? "in its third attempt" : "in its first attempt");
        // Each case has a record of its own, since the first line is the one read and the two
        // would otherwise share a file.
        const std::string record = temp_dir() + (retried ? "/abandoned-retried.jsonl" : "/abandoned.jsonl");
        EXPECT_EXIT(abandon_at_block(big, paths[1], record, retried), ::testing::ExitedWithCode(143), "");
        // The child has ended by now, so the record must have been written before it exited. The
        // second signal ends the process at once, but not without this line.
        std::ifstream in(record);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << "no record";
        const auto unit = nlohmann::json::parse(line);
        EXPECT_EQ(unit["result"], "failed");
        EXPECT_EQ(unit["reason"], "abandoned");
        // Each attempt counted once, the one being made too.
        EXPECT_EQ(unit["attempts"], retried ? 3 : 1);
        ASSERT_EQ(unit["stages"].size(), 2u);
        EXPECT_EQ(unit["stages"][0]["outcome"], "failed");
        EXPECT_EQ(unit["stages"][0]["reason"], "abandoned");
        EXPECT_EQ(unit["stages"][0]["block"], 3);
        EXPECT_EQ(unit["stages"][0]["total"], 10);
        // A stage's attempt may be missing from the record, and then counts as the first. In the
        // retried case the default of 1 would not equal 3, so there the number has to be present.
        EXPECT_EQ(unit["stages"][0].value("attempt", 1), retried ? 3 : 1);
        EXPECT_EQ(unit["stages"][1]["outcome"], "not_run");
    }
}

// Started with standard output and error closed, halvex-flash must not let the device's handle
// take their numbers: nothing it prints may land in the device.
TEST_F(Cli, ClosedStandardDescriptorsNeverLeadIntoTheDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string image = paths[0];
    // A newly opened file gets the lowest free descriptor. With 1 and 2 closed, the device would
    // get one of them and the program's own output would go into it. ensure_standard_descriptors
    // has to run before the device is opened. The child can't print a failure, so its exit status
    // says it all: 0 needs a completed run, no stray bytes and one delivery.
    EXPECT_EXIT(
        {
            ::close(1);
            ::close(2);
            os::ensure_standard_descriptors();
            fake_hid::reset();
            fake_hid::install_virtual_clock();
            fake_hid::add_device({.real_descriptor = true});
            FlashIo io;  // the process's own descriptors 1 and 2, as main() has them
            io.watch_devices = fake_hid::watch_devices;
            io.environment = no_environment;
            const int code = flash_main({"--verbose", "--main", image}, io);
            const std::string stray = fake_hid::stray_bytes(0);
            std::_Exit(code == 0 && stray.empty() && fake_hid::deliveries().size() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
