// halvex-flash's console and its human report: text cut to the terminal's width by columns, in
// every language, with the reboot countdown's seconds always in sight; plain lines where there is
// no terminal; trace lines on lines of their own; and a stream that takes nothing never holding
// up whoever reports into it.
#include "tests/support/progress.h"

#include "cli/console.h"
#include "cli/report.h"

#include "engine/clock.h"
#include "engine/frame.h"
#include "engine/run_events.h"
#include "engine/utf8_text.h"
#include "tests/fake_hid/fake_hid.h"
#include "texts/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no cut sequence, no overlong
// form, no surrogate.
bool well_formed_utf8(std::string_view text)
{
    // Each round starts on a lead byte and moves on by the whole sequence, so a stray continuation
    // byte turns up as a lead and is refused.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // C0 and C1 could begin nothing but overlong two-byte forms, and F5 upwards would lie
        // beyond U+10FFFF, so these get length 0 just as a continuation byte does.
        const std::size_t length = lead < 0x80                    ? 1
                                   : lead >= 0xC2 && lead <= 0xDF ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        // Checked before the continuation bytes are read, which keeps text[at + i] inside the text
        // when the last sequence is cut short.
        if (length == 0 || at + length > text.size()) return false;
        // The shift leaves the lead's payload bits: for E2 with length 3, 0x7F >> 3 is 0x0F and
        // the value starts at 2. The bytes 80 and A6 then make it 0x80 and 0x2026.
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            value = value << 6 | (next & 0x3F);
        }
        // Indexed by length: the smallest value that needs so many bytes. E0 80 AF decodes to
        // 0x2F, below 0x800, and is refused as overlong.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        at += length;
    }
    return true;
}

// Three bytes but one column, so the tests take its size off byte counts and 1 off widths.
const std::string ELLIPSIS = "\xe2\x80\xa6";

TEST(ConsoleText, DisplayWidthCountsColumnsNotBytes)
{
    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // written in one piece, \xff followed by b would be read as a single escape.
    const struct {
        const char* text;
        int width;
    } cases[] = {
        {"", 0},
        {"HID IAP", 7},
        {"Ελληνικά", 8},
        {"Türkçe ığüşöç", 13},
        {"e\xcc\x81t\xc3\xa9", 3},        // "e" with a combining acute, then "t", "é"
        {"\xe2\x80\xa6", 1},              // "…"
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},  // two wide characters
        {"a\xff"
         "b",
         3},  // a byte that is no UTF-8 shows as one replacement character
    };
    // The text goes through printable_text in the failure message, so that raw control or broken
    // bytes do not reach the test's own output.
    for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << printable_text(c.text);
}

// A text that fits is kept whole; one that does not gives up a column to the ellipsis, so "abcdef"
// at 5 keeps four letters. With two wide characters and an "x" at 4, three columns are left for
// text: the second wide character would need a fourth, so the result is three columns wide. The
// last case shows that a broken byte is replaced even where nothing is cut.
TEST(ConsoleText, FitToWidthCutsByColumnsAndEndsInAnEllipsis)
{
    const struct {
        const char* text;
        int columns;
        std::string fitted;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "abcd" + ELLIPSIS},
        {"abcdef", 1, ELLIPSIS},
        {"abcdef", 0, ""},
        {"Ελληνικά", 5, "Ελλη" + ELLIPSIS},
        {"e\xcc\x81"
         "e\xcc\x81"
         "e\xcc\x81",
         3,
         "e\xcc\x81"
         "e\xcc\x81"
         "e\xcc\x81"},
        {"e\xcc\x81"
         "e\xcc\x81"
         "e\xcc\x81",
         2, "e\xcc\x81" + ELLIPSIS},  // the mark stays with its letter
        {"\xe6\x97\xa5\xe6\x9c\xac"
         "x",
         4, "\xe6\x97\xa5" + ELLIPSIS},  // a wide character is not split
        {"ab\xff", 3, "ab\xef\xbf\xbd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_to_width(c.text, c.columns), c.fitted) << printable_text(c.text) << " " << c.columns;
}

// Checks the rules behind the table above for every width from 1 to 80, on texts with stacked
// marks, broken bytes and each language's countdown.
TEST(ConsoleText, FitToWidthNeverExceedsTheWidthNorBreaksASequence)
{
    std::vector<std::string> texts = {"plain ASCII text that is rather long for a narrow terminal line",
                                      "a\xcc\x81\xcc\x82 stacked marks o\xcc\x88 and more e\xcc\x81",
                                      "bytes \xff\xfe that \xce are \xe2\x80 not UTF-8 \xf0\x9f"};
    for (const auto& language : LANGUAGES) {
        // t() answers in the current language, so it has to be switched before each text is made.
        // The setting outlasts the loop, which is why English is put back before the checks.
        set_current_language(language.code);
        texts.push_back(t("wait_reconnect", {{"remaining", 173}}));
    }
    set_current_language("en");
    for (const std::string& text : texts) {
        for (int columns = 1; columns <= 80; ++columns) {
            const std::string fitted = fit_to_width(text, columns);
            const std::string context = printable_text(text) + " at " + std::to_string(columns);
            EXPECT_LE(display_width(fitted), columns) << context;
            EXPECT_TRUE(well_formed_utf8(fitted)) << context;
            // Ill-formed input is held to width and well-formedness alone: its bad bytes are
            // replaced, so the result need not be a prefix of it.
            if (!well_formed_utf8(text)) continue;
            if (display_width(text) <= columns) {
                EXPECT_EQ(fitted, text) << context;
                continue;
            }
            // Stops the test here, because the substr below would get a wrapped-round length if
            // the ellipsis were missing.
            ASSERT_TRUE(fitted.ends_with(ELLIPSIS)) << context;
            const std::string kept = fitted.substr(0, fitted.size() - ELLIPSIS.size());
            ASSERT_TRUE(text.starts_with(kept)) << context;
            // The ellipsis takes one column and a wide character that did not fit can leave one
            // more empty, so at least columns - 2 must be kept.
            EXPECT_GE(display_width(kept), columns - 2) << "no more cut than a wide character needs: " << context;
            // There is a next byte: the text is wider than the limit and what was kept is not. CC
            // followed by 80 to AF is U+0300 to U+032F, which covers the marks used in the texts
            // above.
            const auto next = static_cast<unsigned char>(text[kept.size()]);
            EXPECT_FALSE(next == 0xCC && kept.size() + 1 < text.size() &&
                         static_cast<unsigned char>(text[kept.size() + 1]) <= 0xAF)
                << "a combining mark left behind: " << context;
        }
    }
}

TEST(ConsoleText, PrintableEscapesControlsAndBytesThatAreNotUtf8)
{
    // Controls and broken bytes come out as \x and two hex digits for each byte, so U+009B,
    // well-formed as C2 9B, gives two escapes. The marks that change writing direction are
    // well-formed and no control bytes, yet are escaped too, by code point.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"HID IAP", "HID IAP"},
        {"Ελληνικά /dev/hidraw0", "Ελληνικά /dev/hidraw0"},
        {"evil\x1b[2Jname", "evil\\x1b[2Jname"},
        {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"cut \xce", "cut \\xce"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"right-to-left \u202egpj.exe", "right-to-left \\u202egpj.exe"},
        {"isolate \u2067x\u2069", "isolate \\u2067x\\u2069"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.raw), c.shown) << c.shown;
}

#ifndef _WIN32

// What a terminal `columns` wide shows after `bytes`, as lines: a line that reaches past the
// last column wraps onto the next row, as a terminal does, and is marked. Carriage return,
// newline and erase-to-end-of-line are all the console may send; anything else is noted.
struct Screen {
    // The index of a cell is its column. Each character takes one cell, a wide one included.
    struct Row {
        std::vector<std::string> cells;  // a character with its combining marks
        bool continues = false;          // wrapped from the row above
    };
    explicit Screen(int columns) : columns(columns) {}

    // Rows and cursor carry over from call to call, so output can be fed in pieces as it is drawn.
    // Each piece has to end on a whole character or escape sequence, since no remainder is held
    // back.
    void feed(std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            const char c = bytes[i];
            if (c == '\r' || c == '\n') {
                // A newline also goes back to column 0, so a pipe's bare newline and the carriage
                // return and newline a terminal commonly makes of it read alike. A row is added
                // when the cursor leaves the last one; elsewhere it moves onto the row already
                // there.
                if (c == '\n' && ++row == rows.size()) rows.emplace_back();
                col = 0;
                ++i;
                continue;
            }
            if (c == '\x1b') {
                if (bytes.substr(i, 3) == "\x1b[K") {
                    // Cells left of the cursor stay. Without this erase, a shorter redraw would
                    // leave the tail of the longer text before it on the screen.
                    if (rows[row].cells.size() > col) rows[row].cells.resize(col);
                    i += 3;
                } else if (bytes.substr(i, 3) == "\x1b[A") {  // the cursor one row up, in its column
                    if (row > 0) --row;
                    i += 3;
                } else {
                    // Just the escape byte is skipped, so the rest of an unknown sequence is drawn
                    // as text and shows up in the lines as well.
                    unexpected += printable_text(bytes.substr(i, 4));
                    ++i;
                }
                continue;
            }
            const auto lead = static_cast<unsigned char>(c);
            // Trusts the lead byte for the length; substr stops at the end of the input if the
            // sequence is cut there.
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            const std::string character(bytes.substr(i, length));
            i += length;
            if (lead < 0x20) unexpected += printable_text(character);
            // Comes before the wrap below, so that a mark belonging to the letter in the last
            // column joins that letter and opens no new row.
            if (display_width(character) == 0 && col > 0) {
                rows[row].cells[col - 1] += character;
                continue;
            }
            // The wrap waits for the next character: on 40 columns the fortieth still fits and the
            // forty-first starts the new row. The row is inserted, so the lines below are pushed
            // down and not overwritten.
            if (col == static_cast<std::size_t>(columns)) {
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(++row), Row{{}, true});
                col = 0;
            }
            auto& cells = rows[row].cells;
            // After a move up the cursor may stand beyond the end of a shorter row; the gap is
            // filled with spaces.
            if (cells.size() <= col) cells.resize(col + 1, " ");
            cells[col++] = character;
        }
    }

    // The lines shown, wrapped rows joined; with whether each wrapped.
    struct Line {
        std::string text;
        bool wrapped = false;
    };
    std::vector<Line> lines() const
    {
        std::vector<Line> shown;
        for (const Row& row : rows) {
            std::string text;
            for (const std::string& cell : row.cells) text += cell;
            if (row.continues && !shown.empty()) {
                shown.back().text += text;
                shown.back().wrapped = true;
            } else {
                shown.push_back({text});
            }
        }
        return shown;
    }

    const int columns;
    // One empty row from the start keeps rows[row] valid before any input. It also means that
    // output ending in a newline shows one more, empty, line, which the line counts in the tests
    // include.
    std::vector<Row> rows{Row{}};
    std::size_t row = 0;  // the cursor's
    std::size_t col = 0;
    // Escaped copies of what the console should not have sent; the tests that check it expect it
    // empty.
    std::string unexpected;
};

// Everything that can be read from `fd` now, without waiting.
std::string read_available(int fd)
{
    std::string text;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // With a timeout of 0 and a read only after POLLIN, a blocking descriptor cannot hold up
        // the test. Bytes still on their way are missed, so callers flush the console first.
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return text;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// A pseudo-terminal `columns` wide: the console writes to the slave, the test reads the master.
struct Pty {
    explicit Pty(int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        // A system without pseudo-terminals leaves this false, and the tests then skip or pass
        // over that case.
        opened = ::openpty(&master, &slave, nullptr, nullptr, &size) == 0;
    }
    ~Pty()
    {
        // A test may close an end itself and set it to -1, which keeps it from being closed a
        // second time here.
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
    // A copy would close the same descriptors again when it ends.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Both streams go to the one terminal, so the screen shows how ordinary output, errors and the
    // live line mix.
    ConsoleFacts facts(int columns) const { return {slave, slave, true, columns}; }

    bool opened = false;
    int master = -1;
    int slave = -1;
};

// Either end can be closed early, to give the reader an end of file or the writer a broken pipe.
// The descriptor is set to -1 afterwards, so closing twice does no harm.
struct Pipe {
    Pipe() { opened = ::pipe(fds) == 0; }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read()
    {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write()
    {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    bool opened = false;
    int fds[2] = {-1, -1};
};

constexpr int FRAMES = 100;
// The first stage of two. The file name alone is 35 columns, and the plain report is expected to
// show it without its directory.
const StageInfo STAGE{1, 2, 0, "/tmp/images/main_application_firmware_image.bin"};

// The reporter is handed both forms of a status: the key with its values, and the sentence in the
// current language.
Status countdown_status(long long remaining) { return {"wait_reconnect", {{"remaining", remaining}}}; }
std::string countdown_text(long long remaining) { return t("wait_reconnect", {{"remaining", remaining}}); }

// One stage of 100 frames, acknowledged 50 ms apart after the 2 s start pause; then the reboot
// countdown from 175 s down to `last`.
void report_stage_and_countdown(WholeLane& reporter, long long last)
{
    reporter.stage_started(STAGE, FRAMES * send_file_count);
    // Frame 0 marks the start of sending: nothing has been acknowledged yet, and the start pause
    // follows it.
    reporter.progress(frames_of(0, FRAMES, FRAMES * send_file_count));
    sleep_seconds(START_PAUSE_SECONDS);
    for (int frame = 1; frame <= FRAMES; ++frame) {
        sleep_seconds(0.05);
        reporter.progress(frames_of(frame, FRAMES, FRAMES * send_file_count));
    }
    reporter.stage_finished(STAGE, StageResult{});
    // `last` is reported too: 173 gives three statuses, 169 gives seven. Each comes a second of
    // virtual time after the one before.
    for (long long remaining = 175; remaining >= last; --remaining) {
        sleep_seconds(1);
        reporter.status(countdown_status(remaining), countdown_text(remaining));
    }
}

class HumanReport : public ::testing::Test {
protected:
    // The report's rate and redraw pace on the test device's virtual clock: sleep_seconds moves it on.
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
    }
    // Runs after a failed ASSERT as well, which leaves the test in the middle of its language
    // loop.
    void TearDown() override { set_current_language("en"); }
};

TEST_F(HumanReport, OnATerminalEveryLanguageFitsAndTheCountdownKeepsItsSeconds)
{
    for (const int columns : {40, 80}) {
        for (const auto& language : LANGUAGES) {
            const std::string context = std::string(language.code) + " at " + std::to_string(columns);
            set_current_language(language.code);
            Pty pty(columns);
            if (!pty.opened) GTEST_SKIP() << "no pseudo-terminal here";
            std::string bytes;
            {
                Console console(pty.facts(columns));
                auto reporter = human_whole(console);
                report_stage_and_countdown(*reporter, 173);
                // The bytes are read while the console still lives, so anything it writes when it
                // closes is not part of the screen checked here.
                ASSERT_TRUE(console.flush(5s)) << context;
                bytes = read_available(pty.master);
            }
            Screen screen(columns);
            screen.feed(bytes);
            EXPECT_EQ(screen.unexpected, "") << context;
            const auto lines = screen.lines();
            // The progress line, the stage's end and the countdown. A redraw that wrapped or moved
            // down instead of replacing its line would change the count or set the wrapped mark.
            ASSERT_EQ(lines.size(), 3u) << context << ": a redraw left a line behind\n" << printable_text(bytes);

            // The stage's progress line, kept at 100 %.
            EXPECT_FALSE(lines[0].wrapped) << context << ": " << lines[0].text;
            // Strictly less: the last column stays free, so at 40 columns a line may take 39.
            EXPECT_LT(display_width(lines[0].text), columns) << context;
            // 100 frames of 2035 bytes are 203500 bytes, and divided by 1024 that is 198.7.
            const std::string whole = "198.7 KiB";
            EXPECT_NE(lines[0].text.find(cli_t("cli_progress", {{"percent", 100}, {"sent", whole}, {"size", whole}})),
                      std::string::npos)
                << context << ": " << lines[0].text;
            EXPECT_EQ(lines[1].text, cli_t("cli_stage_complete", {{"current", 1}, {"total", 2}})) << context;

            // The countdown, redrawn in place, with its seconds and their unit at the end.
            const std::string countdown = countdown_text(173);
            EXPECT_FALSE(lines[2].wrapped) << context << ": " << lines[2].text;
            EXPECT_LT(display_width(lines[2].text), columns) << context;
            // From the number to the end of the sentence, unit included: whatever is cut on a
            // narrow terminal has to come out of the text before it.
            EXPECT_TRUE(lines[2].text.ends_with(countdown.substr(countdown.rfind("173"))))
                << context << ": " << lines[2].text;
            // Where the sentence fits with a column to spare, it must not be shortened.
            if (display_width(countdown) < columns) {
                EXPECT_EQ(lines[2].text, countdown) << context;
            }
        }
    }
}

TEST_F(HumanReport, TheCountdownKeepsItsSecondsAtEveryWidth)
{
    for (const auto& language : LANGUAGES) {
        set_current_language(language.code);
        Pipe pipe;
        ASSERT_TRUE(pipe.opened);
        // A pipe declared to be a live terminal: the width then comes from set_columns and not
        // from a real terminal's size.
        Console console({pipe.fds[1], pipe.fds[1], true, 80});
        auto reporter = human_whole(console);
        Screen screen(200);  // wider than any line drawn: what is checked is each line's width
        for (int columns = 8; columns <= 80; ++columns) {
            const std::string context = std::string(language.code) + " at " + std::to_string(columns);
            console.set_columns(columns);
            reporter->status(countdown_status(173), countdown_text(173));
            ASSERT_TRUE(console.flush(5s));
            // The screen is kept from one width to the next, so a redraw that failed to replace
            // the line before it would show up as a second line.
            screen.feed(read_available(pipe.fds[0]));
            const auto lines = screen.lines();
            ASSERT_EQ(lines.size(), 1u) << context;
            EXPECT_LT(display_width(lines[0].text), columns) << context << ": " << lines[0].text;
            EXPECT_NE(lines[0].text.find("173"), std::string::npos) << context << ": " << lines[0].text;
        }
    }
}

TEST_F(HumanReport, WithoutALiveTerminalLinesArePlain)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.opened);
    {
        // The same run as on a terminal, with the live terminal switched off.
        Console console({pipe.fds[1], pipe.fds[1], false, 80});
        auto reporter = human_whole(console);
        report_stage_and_countdown(*reporter, 169);
        reporter->run_finished({});
        ASSERT_TRUE(console.flush(5s));
    }
    // Read after the console has ended, so what it writes while closing is checked as well.
    const std::string out = read_available(pipe.fds[0]);
    EXPECT_EQ(out.find('\r'), std::string::npos) << "no carriage returns";
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape codes";

    std::vector<std::string> lines;
    // Collects text that a newline ends; a tail without one would be missing from the count below.
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    const std::string stage =
        cli_t("cli_stage", {{"current", 1}, {"total", 2}, {"file", "main_application_firmware_image.bin"}});
    std::vector<std::string> expected_starts = {
        cli_t("cli_stage_size",
              {{"current", 1}, {"total", 2}, {"file", "main_application_firmware_image.bin"}, {"size", "198.7 KiB"}})};
    // The 100 frames give ten lines, one for each tenth of the file, and not one for each
    // acknowledgement.
    for (int tenth = 1; tenth <= 10; ++tenth)
        expected_starts.push_back(stage + "  " + std::to_string(10 * tenth) + "%");
    expected_starts.push_back(cli_t("cli_stage_complete", {{"current", 1}, {"total", 2}}));
    expected_starts.push_back(countdown_text(175));  // the first second of the countdown, then every tenth
    expected_starts.push_back(countdown_text(170));
    ASSERT_EQ(lines.size(), expected_starts.size()) << out;
    // Compared by their beginnings, which leaves room for changing figures such as the rate behind
    // the percentage.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(expected_starts[i])) << lines[i];
}

TEST_F(HumanReport, TimeLeftStartsFromTheFirstAcknowledgementAndNeedsTwo)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.opened);
    Console console({pipe.fds[1], pipe.fds[1], true, 200});
    auto reporter = human_whole(console);
    Screen screen(200);
    // Returns the lowest line on the screen as it stands after all that was reported so far. The
    // flush uses EXPECT because ASSERT cannot be used in a function that returns a value.
    const auto live_line = [&] {
        EXPECT_TRUE(console.flush(5s));
        screen.feed(read_available(pipe.fds[0]));
        return screen.lines().back().text;
    };
    // An empty time leaves the wording around it, which can be searched for without knowing the
    // figure.
    const std::string time_left_word = cli_t("cli_time_left", {{"time", ""}});

    reporter->stage_started(STAGE, FRAMES * send_file_count);
    reporter->progress(frames_of(0, FRAMES, FRAMES * send_file_count));
    sleep_seconds(START_PAUSE_SECONDS);
    // The first acknowledgement comes after the start pause and serves as the starting point; a
    // rate needs a second one to measure against.
    reporter->progress(frames_of(1, FRAMES, FRAMES * send_file_count));
    std::string shown = live_line();
    EXPECT_EQ(shown.find("/s"), std::string::npos) << "no rate from one acknowledgement: " << shown;
    EXPECT_EQ(shown.find(time_left_word), std::string::npos) << shown;

    // One frame of 2035 bytes in 0.5 s since the first: 4070 B/s, so 98 frames take 49 s (not
    // the 2 minutes a rate counted from before the start pause would give).
    sleep_seconds(0.5);
    reporter->progress(frames_of(2, FRAMES, FRAMES * send_file_count));
    shown = live_line();
    // 4070 divided by 1024 is 3.97, shown as 4.0. The 98 frames left are 199430 bytes, which at
    // 4070 a second take 49 seconds.
    EXPECT_NE(shown.find("4.0 KiB/s"), std::string::npos) << shown;
    EXPECT_NE(shown.find(cli_t("cli_time_left", {{"time", "0:49"}})), std::string::npos) << shown;
}

TEST_F(HumanReport, TraceLinesSitOnLinesOfTheirOwnAboveTheLiveLine)
{
    Pty pty(80);
    if (!pty.opened) GTEST_SKIP() << "no pseudo-terminal here";
    Console console(pty.facts(80));
    auto reporter = human_whole(console);
    reporter->stage_started(STAGE, FRAMES * send_file_count);
    // Frames 0, 5 and so on up to 100: 21 rounds, each with one progress report and one trace
    // line.
    for (int frame = 0; frame <= FRAMES; frame += 5) {
        sleep_seconds(0.2);
        reporter->progress(frames_of(frame, FRAMES, FRAMES * send_file_count));
        ASSERT_TRUE(console.flush(5s));  // the live line is on the screen when the trace line comes
        // Goes to the error stream while the live line belongs to the same terminal: the live line
        // has to make way and be drawn again below.
        console.line(Stream::err, "trace " + std::to_string(frame));
    }
    reporter->stage_finished(STAGE, StageResult{});
    ASSERT_TRUE(console.flush(5s));
    Screen screen(80);
    screen.feed(read_available(pty.master));
    const auto lines = screen.lines();
    ASSERT_EQ(lines.size(), 21u + 3) << "every trace line, the progress line, the stage's end and the cursor's line";
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(lines[i].text, "trace " + std::to_string(5 * i));
    EXPECT_NE(lines[21].text.find("100%"), std::string::npos) << lines[21].text;
    EXPECT_EQ(lines[22].text, cli_t("cli_stage_complete", {{"current", 1}, {"total", 2}}));
    EXPECT_EQ(lines[23].text, "");
}

TEST_F(HumanReport, ListShowsWhatADeviceNamesWithoutItsControlCharacters)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.opened);
    {
        Console console({pipe.fds[1], pipe.fds[1], false, 80});
        auto reporter = human_whole(console);
        // The records stop after the name, and the port and serial number left out are listed as
        // "-". The three names are a plain one, one that would set the terminal's title, and none.
        reporter->device_list({{"/dev/hidraw3", 0x0483, 0x5750, "HID IAP"},
                               {"/dev/hidraw0", 0x046d, 0xc52b, "Evil\x1b]0;owned\x07"},
                               {"/dev/hidraw4", 0x0483, 0x5750, std::nullopt}});
        ASSERT_TRUE(console.flush(5s));
    }
    // Devices with 0483:5750 are starred, the other gets a dash. The escape and bell bytes appear
    // as \x1b and \x07, while the printable characters between them stay as they are.
    EXPECT_EQ(read_available(pipe.fds[0]),
              "* /dev/hidraw3 0483:5750 HID IAP  port=- serial=-\n"
              "- /dev/hidraw0 046d:c52b Evil\\x1b]0;owned\\x07  port=- serial=-\n"
              "- /dev/hidraw4 0483:5750 " +
                  cli_t("cli_no_name") + "  port=- serial=-\n");
}

TEST(Console, AStreamNobodyReadsNeverHoldsUpTheCaller)
{
    Pipe pipe;
    ASSERT_TRUE(pipe.opened);
    // Held by pointer so that the test can end the console before it closes the pipe.
    auto console = std::make_unique<Console>(ConsoleFacts{pipe.fds[1], pipe.fds[1], true, 80});
    constexpr int LINES = 100000;  // far more than the pipe and the console's queue hold
    // On a thread of its own, so that a console that blocks its caller shows as a timeout and does
    // not hang the test at this point.
    auto producer = std::async(std::launch::async, [&] {
        for (int i = 0; i < LINES; ++i) {
            // The lines alternate between the two streams, which share one pipe, so the order
            // checked below runs across both.
            console->line(i % 2 ? Stream::err : Stream::out, "line " + std::to_string(i));
            console->live("progress " + std::to_string(i) + " of " + std::to_string(LINES));
        }
    });
    // Kept for later and not asserted here: leaving now would wait for the producer in the
    // future's destructor, and a blocked producer needs the reader started below.
    const bool finished_unread = producer.wait_for(20s) == std::future_status::ready;
    // Only now is the pipe read (and a console that blocked its caller set free).
    std::string bytes;
    auto reader = std::async(std::launch::async, [&] {
        for (;;) {
            char buffer[65536];
            const ssize_t got = ::read(pipe.fds[0], buffer, sizeof buffer);
            // The read blocks while a write end is open; the end of file comes once the test has
            // closed it.
            if (got <= 0) return;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    });
    producer.wait();
    EXPECT_TRUE(finished_unread) << "the producer waited for the pipe";
    ASSERT_TRUE(console->flush(20s));
    console->line(Stream::out, "last");
    // The order matters: the console ends first and writes out what it still holds, closing the
    // pipe then gives the reader its end of file, and after the wait `bytes` can be read without a
    // lock.
    console.reset();
    pipe.close_write();
    reader.wait();

    Screen screen(80);
    screen.feed(bytes);
    const auto lines = screen.lines();
    // Guards the indexing from the end in the lines that follow.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].text, "last");
    EXPECT_EQ(lines[lines.size() - 2].text, "progress 99999 of 100000") << "the latest live line, kept at the end";
    EXPECT_EQ(lines.back().text, "");
    // The lines that got through come in order, and each gap is the number a notice reports.
    static const std::regex line(R"(line (\d+))"), notice(R"(\[(\d+) lines dropped\])");
    long long next = 0;
    int notices = 0;
    // Leaves out the last three lines, checked above. Written as i + 3 so that the unsigned size
    // is not subtracted from.
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(lines[i].text, m, notice)) {
            next += std::stoll(m[1]);
            notices++;
        } else {
            ASSERT_TRUE(std::regex_match(lines[i].text, m, line)) << "line " << i << ": " << lines[i].text;
            ASSERT_EQ(std::stoll(m[1]), next) << "line " << i;
            next++;
        }
    }
    // Lines shown and lines reported as dropped add up to all 100000, so none is lost silently. At
    // least one notice proves that the queue did overflow in this run.
    EXPECT_EQ(next, LINES);
    EXPECT_GT(notices, 0);
}

TEST(Console, AStreamThatHasGoneAwayIsDroppedQuietly)
{
    // What a closed terminal does to a write: EPIPE (and SIGPIPE, left at its default here) from a
    // pipe whose reader has gone, EIO from a terminal whose other side has closed.
    struct sigaction was {};
    struct sigaction fatal {};
    // Set explicitly because an ignored SIGPIPE is inherited from the parent process. With the
    // default action, a write that raised the signal would end the whole test program.
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    ::sigaction(SIGPIPE, &fatal, &was);
    for (const bool terminal : {false, true}) {
        Pipe pipe;
        Pty pty(80);
        int fd = -1;
        if (terminal) {
            // Passes over this round alone and does not skip the test, so the pipe's result still
            // counts.
            if (!pty.opened) continue;
            ::close(pty.master);
            // Keeps the destructor from closing this number again, which by then may belong to
            // another descriptor.
            pty.master = -1;
            fd = pty.slave;
        } else {
            ASSERT_TRUE(pipe.opened);
            pipe.close_read();
            fd = pipe.fds[1];
        }
        Console console({fd, fd, true, 80});
        // Many rounds, so that reports also arrive after a write has failed, and these must be
        // taken without trouble too.
        for (int i = 0; i < 1000; ++i) {
            console.line(Stream::err, "trace " + std::to_string(i));
            console.live("progress " + std::to_string(i));
        }
        // True although nothing could be delivered: what is dropped counts as dealt with, and a
        // flush does not wait for a stream that is gone.
        EXPECT_TRUE(console.flush(5s)) << (terminal ? "terminal" : "pipe");
    }
    ::sigaction(SIGPIPE, &was, nullptr);
}

TEST(Console, TheLiveLineFollowsTheTerminalsWidth)
{
    Pty pty(80);
    if (!pty.opened) GTEST_SKIP() << "no pseudo-terminal here";
    Console console(pty.facts(80));
    EXPECT_EQ(console.columns(), 80);
    winsize narrow{};
    narrow.ws_row = 24;
    narrow.ws_col = 40;
    // Setting the size on the master changes it for the slave as well, which is the side the
    // console uses.
    ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &narrow), 0);
    ::raise(SIGWINCH);  // the terminal's signal reaches only its own processes: this one is told directly
    // Drawn at the new width, though handed over wider.
    console.live(std::string(60, 'x'));
    ASSERT_TRUE(console.flush(5s));
    Screen screen(40);
    screen.feed(read_available(pty.master));
    const auto lines = screen.lines();
    ASSERT_EQ(lines.size(), 1u);
    // At 40 columns one stays free, which leaves 39: 38 letters and the ellipsis.
    EXPECT_EQ(lines[0].text, std::string(38, 'x') + ELLIPSIS);
    EXPECT_EQ(console.columns(), 40);
}

// A station's live block: one line per device, redrawn in place as one, with whole lines above it.
TEST(Console, ALiveBlockOfSeveralLinesIsRedrawnInPlace)
{
    Pty pty(30);
    if (!pty.opened) GTEST_SKIP() << "no pseudo-terminal here";
    Screen screen(30);
    {
        Console console(pty.facts(30));
        console.live("[1-1] 10%\n[2-1] 20%\n[3-1] waiting");
        ASSERT_TRUE(console.flush(5s));
        // The second line is wider than the terminal and must be cut, not wrapped: an extra row
        // would throw off the move back up to the top of the block.
        console.live("[1-1] 50%\n[2-1] " + std::string(40, 'y') + "\n[3-1] 5%");
        ASSERT_TRUE(console.flush(5s));
        console.line(Stream::out, "[2-1] Update completed");
        // The new block has two lines where the old one had three, so the row left over must be
        // cleared; the completed line takes its place above both.
        console.live("[1-1] 90%\n[3-1] 60%");  // one device fewer
        ASSERT_TRUE(console.flush(5s));
        // The whole session is replayed in one go, so the screen holds the outcome of every redraw
        // together.
        screen.feed(read_available(pty.master));
    }
    std::vector<std::string> texts;
    for (const auto& line : screen.lines()) {
        EXPECT_FALSE(line.wrapped) << line.text;
        texts.push_back(line.text);
    }
    // A blank row below, where the cursor may have been left, is no text on screen.
    while (!texts.empty() && texts.back().empty()) texts.pop_back();
    // No percentage from an earlier drawing and no row of the shrunken block may be left.
    EXPECT_EQ(texts, (std::vector<std::string>{"[2-1] Update completed", "[1-1] 90%", "[3-1] 60%"}));
    EXPECT_EQ(screen.unexpected, "");
}

TEST(Console, ALiveLineOnlyOnATerminalThatTakesEscapeCodes)
{
    // An uncommon width, so that finding 57 below shows it was read from the terminal and is no
    // common default.
    Pty pty(57);
    Pipe pipe;
    if (!pty.opened) GTEST_SKIP() << "no pseudo-terminal here";
    ASSERT_TRUE(pipe.opened);
    const char* term = std::getenv("TERM");
    // Copied, because the pointer from getenv may no longer hold once setenv changes the variable.
    const std::optional<std::string> saved_term = term ? std::optional<std::string>(term) : std::nullopt;
    struct Case {
        const char* term;  // null: unset
        bool terminal;
        bool live;
    };
    // A live line needs both a terminal and a TERM that names a capable one: "dumb", an empty
    // value and an unset one all rule it out, and so does a pipe whatever TERM says.
    const Case cases[] = {
        {"xterm-256color", true, true},   {"dumb", true, false}, {nullptr, true, false}, {"", true, false},
        {"xterm-256color", false, false},
    };
    std::vector<ConsoleFacts> facts;
    // Empties the buffer while descriptor 1 is still the real output; otherwise text already
    // printed could end up in the pseudo-terminal or the pipe.
    std::fflush(stdout);
    const int saved_out = ::dup(1);
    // Gathers the facts without checking them, since a failure printed while descriptor 1 is
    // redirected would go to the wrong place. The checks follow once output and TERM are restored.
    for (const Case& c : cases) {
        ::dup2(c.terminal ? pty.slave : pipe.fds[1], 1);
        if (c.term)
            ::setenv("TERM", c.term, 1);
        else
            ::unsetenv("TERM");
        facts.push_back(console_facts_of_process());
    }
    ::dup2(saved_out, 1);
    ::close(saved_out);
    if (saved_term)
        ::setenv("TERM", saved_term->c_str(), 1);
    else
        ::unsetenv("TERM");
    for (std::size_t i = 0; i < facts.size(); ++i) {
        const Case& c = cases[i];
        const std::string context = std::string(c.term ? c.term : "(unset)") + (c.terminal ? " terminal" : " pipe");
        EXPECT_EQ(facts[i].live_terminal, c.live) << context;
        // The width is checked just for the live case; the others are not held to any.
        if (c.live) {
            EXPECT_EQ(facts[i].columns, 57) << context;
        }
        // The process's own descriptors are reported by their usual numbers, whatever they are
        // connected to at the time.
        EXPECT_EQ(facts[i].out_fd, 1);
        EXPECT_EQ(facts[i].err_fd, 2);
    }
}

#endif  // _WIN32

}  // namespace
