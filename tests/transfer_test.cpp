// One stage against the fake HID IAP device: what reaches the device, the trace, the
// progress bar and every failure path.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "engine/hid_iap.h"
#include "outcomes/outcome_table.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace {

using fake_hid::DeviceScript;
using fake_hid::StartError;
using fake_hid::StartReply;

// Filled by the callbacks in `bars` and read back by the tests. `calls` logs the maximum and set
// calls as text, while a step is visible only as a gain in `value`. The -1 in both numbers means
// nothing was reported yet, which sets an untouched bar apart from one set to 0.
struct ProgressRecord {
    std::mutex mutex;
    std::vector<std::string> calls;
    int maximum = -1;
    int value = -1;
};
ProgressRecord progress;
ProgressSink bars;  // the progress sink every stage of these tests reports to

// Base of the tests in this file. Each test scripts one or more fake devices, runs a stage on the
// test's own thread, then reads back what the device recorded and what was traced.
class Transfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake device list, its counters and the trace are global, so each test has to begin
        // by emptying them. With the virtual clock, pauses and timeouts pass without real waiting,
        // so a watch of 180 s costs next to no time.
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
        progress.calls.clear();
        progress.maximum = progress.value = -1;
        // The three callbacks are, in order, set the maximum, set the value and step by one. The
        // step goes unlogged, so the expected `calls` of a stage stay at two entries however many
        // frames it has.
        bars = {[](int row, int max) {
                    progress.calls.push_back("max " + std::to_string(row) + " " + std::to_string(max));
                    progress.maximum = max;
                },
                [](int row, int value) {
                    progress.calls.push_back("set " + std::to_string(row) + " " + std::to_string(value));
                    progress.value = value;
                },
                [](int) { progress.value++; }};
    }
    void TearDown() override
    {
        // Checked here so that each test also proves its path closes the device, including the
        // paths that end in an error.
        EXPECT_EQ(fake_hid::open_handles(), 0) << "a device handle was left open";
        trace_capture::stop();
        bars = {};
    }
    // Matches a line as it was traced. RX lines carry a time in front, so they need
    // `trace_has_suffix`, which compares against the lines with that time removed.
    bool trace_has(const std::string& line) { return trace_capture::contains(line); }
    bool trace_has_suffix(const std::string& line)
    {
        auto all = trace_capture::lines_without_time();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
};

TEST_F(Transfer, ThreeByteImageReachesTheDeviceByteForByte)
{
    int dev = fake_hid::add_device({});
    // Row 1 is passed to the progress sink alone here; it does not show in anything the device
    // receives.
    ASSERT_TRUE(updatefw(write_temp_image({1, 2, 3}), 1, bars));

    auto stages = fake_hid::stages(dev);
    ASSERT_EQ(stages.size(), 1u);
    const auto& s = stages[0];
    // One start report, then 32 reports for the single data frame. A frame takes all 32 even when
    // it carries three bytes of image.
    ASSERT_EQ(s.reports.size(), 1u + 32u);
    // Reports are recorded with their report id, the leading 0x00, so the message itself starts at
    // index 1. Frames are recorded put together without the ids, which is why `frame_head` below
    // starts straight at 0xA5.
    const std::vector<std::uint8_t> start_head = {0x00, 0xA5, 0x34, 0x30, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(start_head.begin(), start_head.end(), s.reports[0].begin()));
    EXPECT_TRUE(std::all_of(s.reports[0].begin() + 10, s.reports[0].end(), [](auto b) { return b == 0; }));
    ASSERT_EQ(s.frames.size(), 1u);
    // Bytes 3 and 4 hold the length, low byte first, and it counts 8 more than the image bytes: 3
    // + 8 = 11 = 0x0B. The image bytes start at index 13, after the four-byte total and block
    // index fields, both 0 for a single frame.
    const std::vector<std::uint8_t> frame_head = {0xA5, 0x42, 0x31, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_TRUE(std::equal(frame_head.begin(), frame_head.end(), s.frames[0].begin()));
    EXPECT_TRUE(std::all_of(s.frames[0].begin() + 16, s.frames[0].end(), [](auto b) { return b == 0; }));
    for (std::size_t r = 1; r < s.reports.size(); ++r) EXPECT_EQ(s.reports[r][0], 0) << "report id of " << r;
    EXPECT_EQ(s.image, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(s.complete);
}

TEST_F(Transfer, TraceFollowsTheStageStepByStep)
{
    // The second device shows that the device list is traced whole, in enumeration order, before
    // the target is picked. Ids are printed in decimal.
    fake_hid::add_device({.path = "p0", .vendor_id = 1155, .product_id = 22352});
    fake_hid::add_device({.path = "p1", .vendor_id = 1, .product_id = 2, .product = L"Keyboard"});
    // The first byte 0xAB is chosen so that the trace line "AB" can only be read as hex. The line
    // after it, "3", is the image size in decimal.
    ASSERT_TRUE(updatefw(write_temp_image({0xAB, 2, 3}), 0, bars));
    const std::vector<std::string> expected = {
        "HID devices: [(1155, 22352, 'HID IAP'), (1, 2, 'Keyboard')]",
        "Found HID IAP: 1155 22352 HID IAP",
        "Opened HID IAP successfully",
        "AB",
        "3",
        "RX START_ACK: 5A 00 30 00",
        "MCU accepted update start",
        "RX DATA_ACK block=0/0: 5A 00 31 00",
        "Firmware transfer complete. Waiting for device USB disconnect/reboot...",
        "RX POST_TRANSFER_STATUS: device disconnected/rebooting: fake: device disconnected",
        "Device reboot/disconnect detected after firmware transfer.",
        "Update complete.",
    };
    // Compares the whole trace, so an added, lost or moved line fails the test. In "block=0/0" the
    // second number is the index of the last block, not the count of blocks.
    EXPECT_EQ(trace_capture::lines_without_time(), expected);
    // The comparison above dropped the times, so this loop checks that they were there: an RX line
    // must open with a bracket pair around eight characters.
    for (const auto& line : trace_capture::lines())
        if (line.find("RX ") != std::string::npos) {
            EXPECT_TRUE(line[0] == '[' && line[9] == ']') << line;
        }
}

TEST_F(Transfer, FiveThousandBytesInThreeFramesWithTheStaleTail)
{
    int dev = fake_hid::add_device({});
    auto image = pattern_image(5000);
    ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
    auto s = fake_hid::stages(dev).at(0);
    // A frame holds 2035 image bytes, so 5000 splits into 2035 + 2035 + 930 and needs three
    // frames.
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(s.reports.size(), 1u + 3u * 32u);
    // Each length is the image bytes plus 8: 2035 + 8 = 2043 and 930 + 8 = 938.
    const int lengths[] = {2043, 2043, 938};
    for (int j = 0; j < 3; ++j) {
        // The shift binds tighter than the or, so this joins the low byte at index 3 with the high
        // byte at index 4. For 2043 they are 0xFB and 0x07: 251 + 7 * 256.
        EXPECT_EQ(s.frames[j][3] | s.frames[j][4] << 8, lengths[j]);
        // The total field is the index of the last block, so three frames give 2, and the last
        // frame is the one whose block index equals it.
        EXPECT_EQ(s.frames[j][5], 2) << "total";
        EXPECT_EQ(s.frames[j][9], j) << "block index";
    }
    // The last frame's image bytes end at 13 + 930 = 943. What follows is still the content of the
    // frame before it, because the buffer is filled again without being cleared. The device must
    // go by the length field, and clearing the buffer would change the bytes sent.
    EXPECT_TRUE(std::equal(s.frames[2].begin() + 943, s.frames[2].end(), s.frames[1].begin() + 943));
    EXPECT_EQ(s.image, image);
}

// The bar's maximum is `total`; it is set to 0 and gains one a frame, so it ends at `total` + 1.
TEST_F(Transfer, ProgressIsSetToTotalThenZeroAndGainsOneAFrame)
{
    // `frames` is the size divided by 2035, rounded down, plus one. That gives 1 for 3 bytes, 2
    // for 2035, 3 for 4070 and 3 for 5000, so both exact multiples count an empty closing frame.
    struct Case {
        std::size_t size;
        int frames;
    } cases[] = {{3, 1}, {2035, 2}, {4070, 3}, {5000, 3}};
    for (const auto& c : cases) {
        // Each size gets a fresh device and an empty log, or the calls of the previous size would
        // still be in the list compared below.
        fake_hid::reset();
        fake_hid::add_device({});
        progress.calls.clear();
        ASSERT_TRUE(updatefw(write_temp_image(pattern_image(c.size)), 2, bars));
        // The order matters as well as the values: the maximum comes first, then the reset to 0.
        // Both carry row 2, the row given to `updatefw`.
        EXPECT_EQ(progress.calls, (std::vector<std::string>{"max 2 " + std::to_string(c.frames - 1), "set 2 0"}));
        EXPECT_EQ(progress.value, c.frames) << c.size;
        EXPECT_EQ(progress.maximum, c.frames - 1) << c.size;
    }
}

TEST_F(Transfer, ExactMultipleOfTheBlockSizeEndsWithAnEmptyFrame)
{
    int dev = fake_hid::add_device({});
    auto image = pattern_image(2035);
    ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
    auto s = fake_hid::stages(dev).at(0);
    // 2035 / 2035 + 1 = 2, so a full first frame is followed by one that carries no image bytes.
    ASSERT_EQ(s.frames.size(), 2u);
    // Length 8 stands for no image bytes at all. The empty frame still has the block index 1 and
    // still counts as the last block, so dropping it would leave the total field pointing at a
    // block that is never sent.
    EXPECT_EQ(s.frames[1][3], 8);
    EXPECT_EQ(s.frames[1][9], 1);
    EXPECT_EQ(s.image, image);
}

TEST_F(Transfer, FirstHidIapDeviceInEnumerationOrderIsUsed)
{
    // The mouse is listed first, so the choice must rest on the product string and not on the
    // position alone. Two matching devices then show that the earlier one wins and the later one
    // is left alone.
    int other = fake_hid::add_device({.path = "mouse", .product = L"Mouse"});
    int first = fake_hid::add_device({.path = "iap-a"});
    int second = fake_hid::add_device({.path = "iap-b"});
    ASSERT_TRUE(updatefw(write_temp_image({9}), 0, bars));
    EXPECT_EQ(fake_hid::stages(first).size(), 1u);
    EXPECT_TRUE(fake_hid::stages(second).empty());
    EXPECT_TRUE(fake_hid::stages(other).empty());
}

TEST_F(Transfer, NearMissProductStringsAreNotTargets)
{
    // The product string has to match exactly: case, inner spacing and leading or trailing blanks
    // all count, even a no-break space. `std::nullopt` is a device that reports no product string,
    // which must be passed over without an error.
    const std::optional<std::wstring> names[] = {L"HID IAP ", L"hid iap",       L" HID IAP", L"HID  IAP",
                                                 L"HID IA",   L"HID IAP\u00a0", std::nullopt};
    for (const auto& name : names) {
        fake_hid::reset();
        int dev = fake_hid::add_device({.product = name});
        // Starting the capture again drops the lines of the previous name, so the message found
        // below belongs to this one.
        trace_capture::start();
        EXPECT_FALSE(updatefw(write_temp_image({1}), 0, bars));
        EXPECT_TRUE(fake_hid::stages(dev).empty());
        // The near miss is turned down by its enumeration record. It is not opened to find out
        // more.
        EXPECT_EQ(fake_hid::open_calls(), 0);
        EXPECT_TRUE(trace_has("No usable HID IAP device found."));
    }
}

// One row of the failure table: a device script and an image, with what they must leave in the
// trace and on the wire.
struct FailureCase {
    const char* name;
    DeviceScript script;
    std::vector<std::uint8_t> image;
    std::vector<std::string> expected_lines;  // in this order, among others
    std::size_t reports_written;
    // A read that times out does leave an RX line, with "<empty>" as its content, so StartTimeout
    // counts 1. A read that ends in an error leaves none, so AckReadFailsMidTransfer counts just
    // the start's acknowledgement.
    std::size_t replies_traced;  // RX lines: the replies that did arrive
};

class TransferFailure : public Transfer, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailure, EndsTheStageWithFalse)
{
    const auto& c = GetParam();
    int dev = fake_hid::add_device(c.script);
    EXPECT_FALSE(updatefw(write_temp_image(c.image), 0, bars));
    auto lines = trace_capture::lines_without_time();
    // The search for each expected line goes on from where the last one was found, which checks
    // their order while letting other lines stand between them. Once a line is missing, `at` stays
    // at the end and the lines after it are reported too.
    auto at = lines.begin();
    for (const auto& expected : c.expected_lines) {
        at = std::find(at, lines.end(), expected);
        EXPECT_NE(at, lines.end()) << "missing or out of order: " << expected;
    }
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Update complete."), lines.end());
    // A read that failed is no received packet: no RX line stands for one.
    const std::size_t rx_lines =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("RX "); });
    EXPECT_EQ(rx_lines, c.replies_traced);
    std::size_t written = 0;
    // The sum runs over all stages the device recorded, so a start sent a second time would show
    // up here as one report too many.
    for (const auto& s : fake_hid::stages(dev)) written += s.reports.size();
    EXPECT_EQ(written, c.reports_written);
}

// The last argument turns each row's `name` into the test's name, so names must be unique and hold
// no blanks or punctuation. The count 1 + 32 is the start report plus one whole frame. In
// CablePulledMidTransfer block 1 fails as it is written, so nothing of it is counted, while block
// 0's acknowledgement makes the second RX line.
INSTANTIATE_TEST_SUITE_P(
    Table, TransferFailure,
    ::testing::Values(FailureCase{"OpenFails",
                                  {.opens_fail = true},
                                  {1},
                                  {"HID IAP found but open failed: fake: device not ready",
                                   "No usable HID IAP device found."},
                                  0,
                                  0},
                      FailureCase{"EmptyImage", {}, {}, {"0"}, 0, 0},
                      FailureCase{"ShortReply",
                                  {.start_replies = {StartReply::Short}},
                                  {1},
                                  {"RX START_ACK: 5A 00", "MCU rejected/ignored update start"},
                                  1,
                                  1},
                      FailureCase{"WrongLead",
                                  {.start_replies = {StartReply::WrongLead}},
                                  {1},
                                  {"RX START_ACK: 5B 00 30", "MCU rejected/ignored update start"},
                                  1,
                                  1},
                      FailureCase{"WrongCommand",
                                  {.start_replies = {StartReply::WrongCommand}},
                                  {1},
                                  {"RX START_ACK: 5A 00 31", "MCU rejected/ignored update start"},
                                  1,
                                  1},
                      FailureCase{"StartTimeout",
                                  {.start_replies = {StartReply::Timeout}},
                                  {1},
                                  {"RX START_ACK: <empty>", "MCU rejected/ignored update start"},
                                  1,
                                  1},
                      FailureCase{"AckReadFailsMidTransfer",
                                  {.vanish_after_block = 0},
                                  pattern_image(5000),
                                  {"MCU accepted update start",
                                   "Acknowledgement read failed during block 0/2: fake: device disconnected"},
                                  1 + 32,
                                  1},
                      FailureCase{"CablePulledMidTransfer",
                                  {.vanish_at_block = 1},
                                  pattern_image(5000),
                                  {"MCU accepted update start", "RX DATA_ACK block=0/2: 5A 00 31 00",
                                   "Write failed during block 1/2: fake: device disconnected"},
                                  1 + 32,
                                  2}),
    [](const auto& info) { return std::string(info.param.name); });

// The trace of a stage of a one-byte image, up to its start frame.
const std::vector<std::string> OPENED = {"HID devices: [(1155, 22352, 'HID IAP')]", "Found HID IAP: 1155 22352 HID IAP",
                                         "Opened HID IAP successfully", "01", "1"};
// And from the acknowledgement of its one data frame to its end.
const std::vector<std::string> SENT = {
    "RX DATA_ACK block=0/0: 5A 00 31 00",
    "Firmware transfer complete. Waiting for device USB disconnect/reboot...",
    "RX POST_TRANSFER_STATUS: device disconnected/rebooting: fake: device disconnected",
    "Device reboot/disconnect detected after firmware transfer.",
    "Update complete.",
};

// Takes `lines` by value and extends that copy, so shared pieces such as `OPENED` can be passed in
// again by the next case.
std::vector<std::string> joined(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// An empty image is read once the device is open, its size traced, and nothing is sent: no line
// says more. The device is closed again.
TEST_F(Transfer, AnEmptyImageSendsNothingAndHasNoLineOfItsOwn)
{
    int dev = fake_hid::add_device({});
    // `flash_image` is used here instead of `updatefw` because the bool cannot tell causes apart,
    // while the `StageResult` also says what was wrong with the file.
    const StageResult result = flash_image(write_temp_image({}), nullptr, 0, bars);
    EXPECT_EQ(result.outcome, Outcome::file_unreadable);
    EXPECT_EQ(result.file_problem, ImageProblem::empty);
    EXPECT_EQ(trace_capture::lines_without_time(),
              (std::vector<std::string>{"HID devices: [(1155, 22352, 'HID IAP')]", "Found HID IAP: 1155 22352 HID IAP",
                                        "Opened HID IAP successfully", "0"}));
    EXPECT_TRUE(fake_hid::stages(dev).empty());
    // The bar is not touched either: its maximum is set only once there is something to send.
    EXPECT_TRUE(progress.calls.empty());
}

// The one retry of the start, whole trace line by line: the first attempt's error, then the
// retry's reply with the verdict on it, and nothing of the retry's search and open. How it
// ended reaches halvex-flash typed.
struct RetryCase {
    const char* name;
    DeviceScript script;
    // Joined to `OPENED` for the comparison, so a case lists just the lines that follow the first
    // start attempt.
    std::vector<std::string> after_start;  // the trace after the first start frame
    Outcome outcome;
    // Counts both start attempts, as the fake records a start report even when it answers the
    // write with an error. A retry that goes through gives 1 + 1 + 32, one that finds no device it
    // can open gives 1.
    std::size_t reports_written;
};

// GoogleTest finds this overload by its name and uses it to show the parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class StartRetry : public Transfer, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(StartRetry, TracesTheReplyAndItsVerdictOnly)
{
    const auto& c = GetParam();
    int dev = fake_hid::add_device(c.script);
    const StageResult result = flash_image(write_temp_image({1}), nullptr, 0, bars);
    EXPECT_EQ(result.outcome, c.outcome) << outcome_word(result.outcome);
    // Compares the whole trace, so a line from the retry's own search or open would fail the case.
    EXPECT_EQ(trace_capture::lines_without_time(), joined(OPENED, c.after_start));
    std::size_t written = 0;
    for (const auto& s : fake_hid::stages(dev)) written += s.reports.size();
    EXPECT_EQ(written, c.reports_written);
}

const std::string WRITE_FAILED = "Update start failed: fake: write failed";
const std::string READ_FAILED = "Update start failed: fake: read failed";
const std::string WENT_AWAY = "Update start failed: fake: device disconnected";
const std::string REFUSED = "MCU rejected/ignored retry start";

// WriteFails and ReadTimesOut leave the same three trace lines and differ only in the outcome, so
// the trace alone cannot tell them apart. ReadFails shows "<None>" where a timeout shows
// "<empty>". In the last two cases the device is back after 0.5 s, within the 1 s pause, so the
// retry finds it but cannot open it.
INSTANTIATE_TEST_SUITE_P(
    Table, StartRetry,
    ::testing::Values(
        RetryCase{
            "Accepted",
            {.first_start_error = StartError::Write},
            joined({WRITE_FAILED, "RX RETRY_START_ACK: 5A 00 30 00", "MCU accepted update start after retry"}, SENT),
            Outcome::completed,
            1 + 1 + 32},
        RetryCase{"Refused",
                  {.first_start_error = StartError::Write, .start_replies = {StartReply::Short}},
                  {WRITE_FAILED, "RX RETRY_START_ACK: 5A 00", REFUSED},
                  Outcome::start_refused,
                  2},
        // The write's result is not examined: the reply read follows, here timing out.
        RetryCase{"WriteFails",
                  {.first_start_error = StartError::Write, .start_error_attempts = 2},
                  {WRITE_FAILED, "RX RETRY_START_ACK: <empty>", REFUSED},
                  Outcome::write_failed,
                  2},
        // A write that reports an error, but whose report reached the device: its reply counts.
        RetryCase{
            "WriteFailsYetTheDeviceAnswers",
            {.first_start_error = StartError::Read, .taken_write_fails_at = 1},
            joined({READ_FAILED, "RX RETRY_START_ACK: 5A 00 30 00", "MCU accepted update start after retry"}, SENT),
            Outcome::completed,
            1 + 1 + 32},
        RetryCase{"ReadFails",
                  {.first_start_error = StartError::Read, .start_error_attempts = 2},
                  {READ_FAILED, "RX RETRY_START_ACK: <None>", REFUSED},
                  Outcome::start_no_reply,
                  2},
        RetryCase{"ReadTimesOut",
                  {.first_start_error = StartError::Write, .start_replies = {StartReply::Timeout}},
                  {WRITE_FAILED, "RX RETRY_START_ACK: <empty>", REFUSED},
                  Outcome::start_no_reply,
                  2},
        RetryCase{"NoDevice",
                  {.first_start_error = StartError::Read, .vanish_on_start_error = true, .reboot_seconds = -1},
                  {WENT_AWAY},
                  Outcome::no_device,
                  1},
        // Back on the bus within the retry's pause, but not yet ready to open.
        RetryCase{"OpenFails",
                  {.first_start_error = StartError::Read,
                   .vanish_on_start_error = true,
                   .reboot_seconds = 0.5,
                   .not_openable_seconds = 10},
                  {WENT_AWAY},
                  Outcome::open_failed,
                  1},
        RetryCase{"OpenRefused",
                  {.open_denied = true,
                   .first_start_error = StartError::Read,
                   .vanish_on_start_error = true,
                   .reboot_seconds = 0.5,
                   .not_openable_seconds = 10},
                  {WENT_AWAY},
                  Outcome::permission_denied,
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Transfer, StartRetryAfterAnErrorCarriesOn)
{
    // Both errors lead to the same retry but at different times: a failed write goes straight to
    // it, while a failed read comes after the 2 s pause that follows a written start.
    for (StartError error : {StartError::Write, StartError::Read}) {
        fake_hid::reset();
        trace_capture::start();
        int dev = fake_hid::add_device({.first_start_error = error});
        auto image = pattern_image(3000);
        const double before = fake_hid::now();
        ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
        EXPECT_TRUE(trace_has("MCU accepted update start after retry"));
        EXPECT_TRUE(trace_has_suffix("RX RETRY_START_ACK: 5A 00 30 00"));
        auto stages = fake_hid::stages(dev);
        ASSERT_EQ(stages.size(), 2u);  // the failed start and the retried one
        EXPECT_EQ(stages[1].reports[0], stages[0].reports[0]) << "the same start report is sent again";
        EXPECT_EQ(stages[1].image, image);
        // The retry opens the device anew instead of going on with the first handle. `TearDown`
        // then checks that neither handle is left open.
        EXPECT_EQ(fake_hid::open_calls(), 2);
        // The 1 s pause before the retry; a write error skips the 2 s pause.
        const double paused = error == StartError::Write ? 1.0 : 3.0;
        // For a read error that is 2 s + 1 s = 3 s, for a write error just the 1 s. This is a
        // lower bound, since the rest of the stage also takes virtual time.
        EXPECT_GE(fake_hid::now() - before, paused);
    }
}

TEST_F(Transfer, RetryTakesTheFirstHidIapDeviceOfANewEnumeration)
{
    // Device `a` drops off with its failed start and never returns, so the retry has to settle for
    // `b`. Going back to the path found the first time would fail here.
    int a = fake_hid::add_device(
        {.path = "a", .first_start_error = StartError::Write, .vanish_on_start_error = true, .reboot_seconds = -1});
    int b = fake_hid::add_device({.path = "b"});
    auto image = pattern_image(100);
    ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
    EXPECT_FALSE(fake_hid::stages(a).at(0).complete);
    EXPECT_EQ(fake_hid::stages(b).at(0).image, image);
    // One enumeration for the first attempt and one for the retry.
    EXPECT_EQ(fake_hid::enumerate_calls(), 2);
}

TEST_F(Transfer, SilentDeviceStillCompletesOnTheVirtualClock)
{
    // The 8 s are longer than the 5 s read of an acknowledgement, so the last block's read times
    // out with the device still there, and the drop falls into the watch that follows.
    int dev = fake_hid::add_device({.acknowledge_frames = false, .disconnect_after_seconds = 8.0});
    auto image = pattern_image(5000);
    ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
    EXPECT_EQ(fake_hid::stages(dev).at(0).image, image);
    // A missing acknowledgement is traced as "<empty>" and the transfer goes on. Only a read that
    // ends in an error can stop it.
    EXPECT_TRUE(trace_has_suffix("RX DATA_ACK block=2/2: <empty>"));
    // 2 s start pause plus three acknowledgement reads of 5 s each, before the watch.
    EXPECT_GE(fake_hid::now(), 2.0 + 3 * 5.0);
    // The bar counts frames sent and not frames acknowledged, so it reaches 3 without a single
    // reply.
    EXPECT_EQ(progress.value, 3);
}

TEST_F(Transfer, DeviceRebootingBeforeTheLastAcknowledgementCompletesTheStage)
{
    // Here the drop comes 0.5 s after the last frame, inside the 5 s read of its acknowledgement,
    // so that read ends in an error and not in a timeout.
    int dev = fake_hid::add_device({.acknowledge_frames = false, .disconnect_after_seconds = 0.5});
    auto image = pattern_image(3000);
    ASSERT_TRUE(updatefw(write_temp_image(image), 0, bars));
    EXPECT_EQ(fake_hid::stages(dev).at(0).image, image);
    // A read error on the last block counts as the expected reboot, because the whole image is out
    // by then. The same error on an earlier block fails the stage, as AckReadFailsMidTransfer
    // shows.
    EXPECT_TRUE(trace_has("Device disconnected/rebooting before acknowledging block 1/1: fake: device disconnected"));
    EXPECT_FALSE(trace_has_suffix("RX DATA_ACK block=1/1: <empty>"));
    auto lines = trace_capture::lines_without_time();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("RX DATA_ACK"); }), 1)
        << "only block 0's acknowledgement came";
    EXPECT_TRUE(trace_has("Device reboot/disconnect detected after firmware transfer."));
    EXPECT_EQ(progress.value, 2);
}

TEST_F(Transfer, WatchEndsOnDisconnectOrRunsItsFullTime)
{
    // One status reply, then silence until the drop after 4 s. The watch must trace the reply,
    // trace its timeouts and still end early when the device goes.
    fake_hid::add_device({.post_transfer_statuses = {{0x5A, 0x01}}, .disconnect_after_seconds = 4.0});
    ASSERT_TRUE(updatefw(write_temp_image({1}), 0, bars));
    EXPECT_TRUE(trace_has_suffix("RX POST_TRANSFER_STATUS: 5A 01"));
    EXPECT_TRUE(trace_has_suffix("RX POST_TRANSFER_STATUS: timeout"));
    EXPECT_TRUE(trace_has("Device reboot/disconnect detected after firmware transfer."));
    EXPECT_LT(fake_hid::now(), 10.0);

    fake_hid::reset();
    trace_capture::start();
    // A device that never drops off makes the watch run to its limit, and the stage still
    // succeeds.
    fake_hid::add_device({.disconnect_after_seconds = -1});
    ASSERT_TRUE(updatefw(write_temp_image({1}), 0, bars));
    const double watch_start = 2.0;  // after the start pause; the ack arrives at once
    // These bounds count on the reset having put the virtual clock back to 0. The start pause ends
    // at 2 s and the watch adds 180 reads of 1 s each, so the stage ends at about 182 s.
    EXPECT_GE(fake_hid::now() - watch_start, 180.0);
    EXPECT_LT(fake_hid::now() - watch_start, 182.0);
    auto lines = trace_capture::lines_without_time();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RX POST_TRANSFER_STATUS: timeout"), 180);
    EXPECT_TRUE(trace_has(
        "No USB disconnect detected before timeout; treating transfer as complete but continuing cautiously."));
    EXPECT_TRUE(trace_has("Update complete."));
}

TEST_F(Transfer, UnreadableImagesFailAfterTheDeviceIsOpenWithoutThrowing)
{
    // A directory may open for reading on some systems and fail only at the read, so it is tried
    // beside a path that does not exist.
    const std::string dir = temp_dir() + "/a-directory";
    std::filesystem::create_directories(dir);
    std::vector<std::string> cases = {temp_dir() + "/missing.bin", dir};
#ifndef _WIN32
    const std::string fifo = temp_dir() + "/a-fifo";  // must not hold the worker until a writer comes
    std::filesystem::remove(fifo);                    // a repeated run's
    // `mkfifo` fails when the path already exists, hence the removal just before. Opening a pipe
    // for reading normally blocks until someone opens it for writing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back(fifo);
    // This one opens and reads without error but never ends, so a reader that goes on to the end
    // of the file would not return.
    cases.push_back("/dev/zero");
#endif
    for (const auto& path : cases) {
        fake_hid::reset();
        trace_capture::start();
        int dev = fake_hid::add_device({});
        EXPECT_NO_THROW(EXPECT_FALSE(updatefw(path, 0, bars))) << path;
        EXPECT_TRUE(fake_hid::stages(dev).empty()) << path;
        auto lines = trace_capture::lines();
        bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            // `rfind` with position 0 tests for a prefix. What follows the colon is the reason,
            // which differs by case and by platform, so it is left out of the check.
            return l.rfind("Cannot read firmware file " + path + ":", 0) == 0;
        });
        EXPECT_TRUE(named) << path;
        // The device is already open when the file turns out to be unreadable, so this path has a
        // handle to give back. It is checked per path, as `TearDown` would not say which one
        // leaked.
        EXPECT_EQ(fake_hid::open_handles(), 0) << path;
    }
}

TEST_F(Transfer, CanOpenHidIapProbesAndClosesAgain)
{
    // No device has been added yet, so the first call has nothing to find.
    EXPECT_FALSE(can_open_hid_iap());
    // With `failing_opens` at 1 the first open fails and the next one works, so the same device is
    // first visible but not ready and then ready.
    fake_hid::add_device({.failing_opens = 1});
    EXPECT_FALSE(can_open_hid_iap());
    EXPECT_TRUE(trace_has("HID IAP visible but not ready to open yet: fake: device not ready"));
    EXPECT_TRUE(can_open_hid_iap());
    EXPECT_EQ(fake_hid::open_handles(), 0);
}

TEST_F(Transfer, FindReturnsTheRecordOfTheFirstHidIapDevice)
{
    fake_hid::add_device({.path = "kbd", .product = L"Keyboard"});
    fake_hid::add_device({.path = "iap", .vendor_id = 0x1234, .product_id = 0xABCD});
    auto found = find_hid_iap_device();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "iap");
    EXPECT_EQ(found->vendor_id, 0x1234);
    EXPECT_EQ(found->product_id, 0xABCD);
    // The fake is given wide strings, but the record holds the product as a narrow string. The
    // comparison is with the converted text.
    EXPECT_EQ(found->product_string, "HID IAP");
}

}  // namespace
