// halvex-flash against the fake device: its options, every exit status, its output for a person
// and for a rig, and the Ctrl-C rule.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "cli/interrupt_rule.h"
#include "cli/options.h"
#include "cli/report.h"

#include "engine/image_file.h"
#include "engine/platform.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

namespace {

using fake_hid::StartReply;

std::optional<std::string> no_environment(const char*) { return std::nullopt; }

// -- The options ------------------------------------------------------------------------------

struct OptionCase {
    std::vector<std::string> arguments;
    std::string error;  // a part of the error; empty when the arguments are good
    std::function<void(const FlashOptions&)> check = nullptr;
};

TEST(CliOptions, ParsesWhatItShouldAndRefusesTheRest)
{
    const std::vector<OptionCase> cases = {
        {{"--main", "a.bin"},
         "",
         [](auto& o) {
             EXPECT_EQ(o.files, (FileList{"a.bin", "", ""}));
         }},
        {{"--voice", "v.bin", "--main", "m.bin", "--ui", "u.bin"},
         "",
         [](auto& o) {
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
             EXPECT_EQ(o.reboot_timeout_seconds, 180);
             EXPECT_EQ(o.wait_seconds, 0);
             EXPECT_FALSE(o.json || o.verbose || o.list);
         }},
        {{"--help"}, "", [](auto& o) { EXPECT_TRUE(o.help); }},
        {{"--version"}, "", [](auto& o) { EXPECT_TRUE(o.version); }},
        {{}, "no image to flash"},
        {{"--json"}, "no image to flash"},
        {{"--main"}, "--main needs a file"},
        {{"--main="}, "--main needs a file"},
        {{"--main", "a", "--main", "b"}, "--main is given twice"},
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
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        const ParsedOptions parsed = parse_options(c.arguments, no_environment);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed.options) << shown << ": " << parsed.error;
            if (c.check) c.check(*parsed.options);
        } else {
            EXPECT_FALSE(parsed.options) << shown;
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << shown << ": " << parsed.error;
        }
    }
}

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
        const auto environment = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        };
        const auto parsed = parse_options({"--main", "a"}, environment);
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(parsed.options->language, c.language) << (c.environment.empty() ? "" : c.environment.begin()->second);
    }
    EXPECT_EQ(parse_options({"--main", "a", "--language", "it"},
                            [](const char*) { return std::optional<std::string>("de_DE"); })
                  .options->language,
              "it");
}

TEST(CliOptions, HelpNamesEveryOptionAndExitStatus)
{
    const std::string help = help_text();
    for (const char* part : {"--main FILE", "--ui FILE", "--voice FILE", "--list", "--wait SECONDS",
                             "--reboot-timeout SECONDS", "--language CODE", "--json", "--verbose", "--help",
                             "--version", "Exit status:", "  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  130 "})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

TEST(CliOptions, BashCompletionOffersEveryOptionAndLanguage)
{
    std::ifstream file(std::string(HALVEX_SOURCE_DIR) + "/packaging/halvex-flash.bash-completion");
    ASSERT_TRUE(file) << "the completion file";
    const std::string completion{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    for (const char* option : {"--main", "--ui", "--voice", "--list", "--wait", "--reboot-timeout", "--language",
                               "--json", "--verbose", "--help", "--version"})
        EXPECT_TRUE(std::regex_search(completion, std::regex(std::string("[ \"]") + option + "[ \"]"))) << option;
    std::string codes;
    for (const auto& language : LANGUAGES) codes += (codes.empty() ? "" : " ") + std::string(language.code);
    EXPECT_NE(completion.find("\"" + codes + "\""), std::string::npos) << "the 14 codes in table order: " << codes;
}

// -- The Ctrl-C rule --------------------------------------------------------------------------

TEST(CliInterrupt, TheFirstPressWarnsAndASecondWithinFiveSecondsEnds)
{
    struct Press {
        double at;
        bool running;
        InterruptAction expected;
    };
    const std::vector<std::vector<Press>> sequences = {
        {{0, false, InterruptAction::exit_now}},
        {{0, true, InterruptAction::warn}, {4.9, true, InterruptAction::exit_now}},
        {{0, true, InterruptAction::warn}, {5.0, true, InterruptAction::exit_now}},
        {{0, true, InterruptAction::warn}, {5.1, true, InterruptAction::warn}, {7, true, InterruptAction::exit_now}},
        {{0, true, InterruptAction::warn}, {20, true, InterruptAction::warn}, {30, true, InterruptAction::warn}},
    };
    for (const auto& sequence : sequences) {
        InterruptRule rule;
        for (const auto& press : sequence)
            EXPECT_EQ(rule.on_interrupt(press.at, press.running), press.expected) << "press at " << press.at;
    }
}

// -- Runs against the fake device -------------------------------------------------------------

struct Captured {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Captured()
    {
        std::fclose(out);
        std::fclose(err);
    }
    static std::string read(std::FILE* f)
    {
        std::fflush(f);
        std::rewind(f);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        return text;
    }
    std::string out_text() { return read(out); }
    std::string err_text() { return read(err); }
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        for (int row = 0; row < ROW_COUNT; ++row) {
            images[row] = pattern_image(2035 * (row + 1) + 500 * row, 40 + row);
            paths[row] = write_temp_image(images[row]);
        }
        presses = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(fake_hid::open_handles(), 0);
        set_current_language("en");
        trace_capture::stop();
    }
    int flash(const std::vector<std::string>& arguments, bool terminal = false)
    {
        FlashIo io;
        io.out = captured.out;
        io.err = captured.err;
        io.terminal = terminal;
        io.environment = no_environment;
        io.interrupts = &presses;
        io.on_status = on_status;
        return flash_main(arguments, io);
    }
    std::vector<std::vector<std::uint8_t>> delivered()
    {
        std::vector<std::vector<std::uint8_t>> images;
        for (const auto& d : fake_hid::deliveries()) images.push_back(d.image);
        return images;
    }

    Captured captured;
    std::array<std::vector<std::uint8_t>, ROW_COUNT> images;
    std::array<std::string, ROW_COUNT> paths;
    std::atomic<int> presses{0};
    std::function<void(const std::string&)> on_status;
};

TEST_F(Cli, ThreeImagesReachTheDeviceInOrderAndExitZero)
{
    fake_hid::add_device({});
    EXPECT_EQ(flash({"--voice", paths[2], "--main", paths[0], "--ui", paths[1]}), EXIT_COMPLETED);
    EXPECT_EQ(delivered(), (std::vector<std::vector<std::uint8_t>>{images[0], images[1], images[2]}));
    const std::string out = captured.out_text();
    for (const char* status : {"Updating firmware 1 of 3...", "Updating firmware 3 of 3...",
                               "Device is ready. Continuing with next firmware stage...", "Update completed"})
        EXPECT_NE(out.find(std::string(status) + "\n"), std::string::npos) << status;
    EXPECT_EQ(out.find('\r'), std::string::npos) << "plain lines when not a terminal";
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape codes when not a terminal";
    EXPECT_NE(out.find("Stage 2 of 3 image.bin: 100%"), std::string::npos) << out;
}

TEST_F(Cli, EveryFailureHasItsExitStatus)
{
    struct Case {
        const char* name;
        std::vector<fake_hid::DeviceScript> devices;
        std::vector<std::string> extra;
        int rows;
        int expected;
        const char* message;
    } cases[] = {
        {"rejected start", {{.start_replies = {StartReply::WrongCommand}}}, {}, 2, EXIT_STAGE_FAILED, "a stage failed"},
        {"open refused", {{.opens_fail = true}}, {}, 1, EXIT_STAGE_FAILED, "a stage failed"},
        {"no device", {}, {}, 1, EXIT_NO_DEVICE, "no HID IAP device found"},
        {"no device within --wait", {}, {"--wait", "5"}, 1, EXIT_NO_DEVICE, "no HID IAP device found"},
        {"never back", {{.reboot_seconds = -1}}, {"--reboot-timeout", "3"}, 2, EXIT_NOT_BACK, "did not come back"},
    };
    for (const auto& c : cases) {
        fake_hid::reset();
        Captured output;
        std::swap(output.out, captured.out);
        std::swap(output.err, captured.err);
        for (const auto& d : c.devices) fake_hid::add_device(d);
        std::vector<std::string> arguments = c.extra;
        for (int row = 0; row < c.rows; ++row) {
            arguments.push_back(row == 0 ? "--main" : "--ui");
            arguments.push_back(paths[row]);
        }
        const double before = fake_hid::now();
        EXPECT_EQ(flash(arguments), c.expected) << c.name;
        EXPECT_NE(captured.err_text().find(c.message), std::string::npos) << c.name << ": " << captured.err_text();
        if (c.extra.size() == 2 && c.extra[0] == "--wait") {
            EXPECT_GE(fake_hid::now() - before, 5.0) << c.name;
        }
        if (c.extra.size() == 2 && c.extra[0] == "--reboot-timeout") {
            EXPECT_NE(
                captured.out_text().find("Waiting for the device to reboot and reconnect as HID IAP... 3s remaining."),
                std::string::npos);
            EXPECT_LT(fake_hid::now() - before, 180.0 + 30) << "the short timeout, not 180 s";
        }
        std::swap(output.out, captured.out);
        std::swap(output.err, captured.err);
    }
}

TEST_F(Cli, ABadFileOrBadUsageTouchesNoDevice)
{
    fake_hid::add_device({});
    const std::string folder = temp_dir() + "/folder";
    std::filesystem::create_directories(folder);
    const std::string big = write_temp_image({}, "big.bin");
    std::filesystem::resize_file(big, MAX_IMAGE_BYTES + 1);
    const std::vector<std::vector<std::string>> runs = {
        {"--main", paths[0], "--ui", temp_dir() + "/missing.bin"},
        {"--main", folder},
        {"--voice", big},
        {"--main", paths[0], "--bogus"},
    };
    for (const auto& arguments : runs) {
        EXPECT_EQ(flash(arguments), EXIT_BAD_USAGE) << arguments.back();
        EXPECT_NE(captured.err_text().find("Try 'halvex-flash --help'"), std::string::npos);
    }
    EXPECT_EQ(fake_hid::enumerate_calls(), 0);
    EXPECT_EQ(fake_hid::open_calls(), 0);
    EXPECT_TRUE(fake_hid::stages(0).empty());
}

TEST_F(Cli, ListShowsEveryDeviceAndMarksHidIap)
{
    fake_hid::add_device({.path = "/dev/hidraw0", .vendor_id = 0x046d, .product_id = 0xc52b, .product = L"Receiver"});
    fake_hid::add_device({.path = "/dev/hidraw3"});
    fake_hid::add_device({.path = "/dev/hidraw4", .product = std::nullopt});
    EXPECT_EQ(flash({"--list"}), EXIT_COMPLETED);
    EXPECT_EQ(
        captured.out_text(),
        "- /dev/hidraw0 046d:c52b Receiver\n* /dev/hidraw3 0483:5750 HID IAP\n- /dev/hidraw4 0483:5750 (no name)\n");
    EXPECT_EQ(fake_hid::open_calls(), 0);
}

TEST_F(Cli, JsonIsOneObjectALineForEveryEvent)
{
    fake_hid::add_device({});
    EXPECT_EQ(flash({"--json", "--main", paths[0], "--voice", paths[2]}), EXIT_COMPLETED);
    const std::string out = captured.out_text();
    std::vector<std::string> events;
    static const std::regex object(
        R"re(^\{"event":"([a-z_]+)"(,"[a-z_]+":("([^"\\]|\\.)*"|-?[0-9.]+|true|false|null))*\}$)re");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, object)) << line;
        if (events.empty() || events.back() != m[1]) events.push_back(m[1]);
    }
    const std::vector<std::string> expected = {"status",      "stage_start", "progress",  "stage_end", "status",
                                               "stage_start", "progress",    "stage_end", "status",    "run_end"};
    EXPECT_EQ(events, expected);
    EXPECT_NE(out.find(R"({"event":"stage_start","stage":2,"stages":2,"firmware":"voice","file":)"), std::string::npos);
    EXPECT_NE(out.find(R"("percent":100})"), std::string::npos);
    EXPECT_NE(out.find(R"({"event":"run_end","outcome":"completed","exit_code":0})"), std::string::npos);
    EXPECT_TRUE(captured.err_text().empty());
}

TEST_F(Cli, OnATerminalTheProgressLineIsRedrawnInPlace)
{
    fake_hid::add_device({});
    EXPECT_EQ(flash({"--main", paths[2], "--ui", paths[1]}, true), EXIT_COMPLETED);
    const std::string out = captured.out_text();
    EXPECT_NE(out.find("\r\x1b[KStage 1 of 2 image.bin  100%"), std::string::npos) << out;
    EXPECT_NE(out.find("\r\x1b[KWaiting for the device to reboot"), std::string::npos) << out;
    EXPECT_NE(out.find("Update completed\n"), std::string::npos);
}

TEST_F(Cli, StatusesComeInTheChosenLanguage)
{
    fake_hid::add_device({});
    EXPECT_EQ(flash({"--language", "de", "--main", paths[0]}), EXIT_COMPLETED);
    EXPECT_NE(captured.out_text().find("Aktualisierung abgeschlossen\n"), std::string::npos);
}

TEST_F(Cli, CtrlCBeforeTheUpdateStartsEndsAtOnce)
{
    fake_hid::add_device({});
    presses = 1;
    EXPECT_EQ(flash({"--main", paths[0]}), EXIT_INTERRUPTED);
    EXPECT_TRUE(fake_hid::stages(0).empty());
    presses = 1;
    fake_hid::reset();  // no device: the press comes during --wait
    EXPECT_EQ(flash({"--wait", "60", "--main", paths[0]}), EXIT_INTERRUPTED);
}

TEST_F(Cli, OneCtrlCDuringTheUpdateOnlyWarns)
{
    for (const char* pressed_at : {"Updating firmware 1 of 2...",
                                   "Waiting for the device to reboot and reconnect as HID IAP... 180s remaining."}) {
        fake_hid::reset();
        fake_hid::add_device({});
        presses = 0;
        bool pressed = false;
        on_status = [&](const std::string& text) {
            if (pressed || text != pressed_at) return;
            pressed = true;
            presses++;
            fake_hid::close_gate();  // the update holds until the warning is out
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                fake_hid::open_gate();
            }).detach();
        };
        EXPECT_EQ(flash({"--main", paths[0], "--ui", paths[1]}), EXIT_COMPLETED) << pressed_at;
        EXPECT_NE(captured.err_text().find("press Ctrl-C again within 5 seconds to abandon it"), std::string::npos);
        EXPECT_EQ(fake_hid::deliveries().size(), 2u);
    }
}

#ifndef _WIN32
// A second Ctrl-C within 5 seconds ends the process at once with 130: in a child, through the
// real signal handler, with the update held mid-stage.
[[noreturn]] void press_twice_during_update(const std::string& image)
{
    static std::atomic<int> counted{0};
    platform::on_interrupt([] { counted++; });
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    fake_hid::add_device({});
    FlashIo io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.environment = no_environment;
    io.interrupts = &counted;
    io.on_status = [](const std::string& text) {
        if (text != "Updating firmware 1 of 1...") return;
        fake_hid::close_gate();  // the transfer never gets further
        std::raise(SIGINT);
        std::raise(SIGINT);
    };
    flash_main({"--main", image}, io);
    std::_Exit(1);  // the update must not have ended by itself
}

TEST_F(Cli, ASecondCtrlCWithinFiveSecondsEndsAtOnceWith130)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(press_twice_during_update(paths[0]), ::testing::ExitedWithCode(EXIT_INTERRUPTED), "");
}
#endif

TEST(CliJson, StringsAreEscaped)
{
    EXPECT_EQ(json_string("plain"), "\"plain\"");
    EXPECT_EQ(json_string("a\"b\\c\nd\te\x01"), R"("a\"b\\c\nd\te\u0001")");
    EXPECT_EQ(json_string("Größe ü"), "\"Größe ü\"");
}

}  // namespace
