// Flashing one firmware image into a device in its HID IAP mode: device discovery, the
// frame format with its checksum, the start exchange with its one retry, the data frames
// and the watch for the device's reboot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One HID device as enumeration yields it.
struct HidDeviceRecord {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> product_string;  // UTF-8; absent when the device has none
};

inline constexpr std::string_view HID_IAP_PRODUCT = "HID IAP";

inline constexpr std::size_t pack_len = 2048;                                   // bytes in every frame
inline constexpr std::size_t FRAME_HEADER_LENGTH = 13;                          // data frame bytes before the payload
inline constexpr std::size_t send_file_count = pack_len - FRAME_HEADER_LENGTH;  // 2035
inline constexpr std::size_t SEND_BUF_SIZE = 3000;
inline constexpr std::size_t REPORT_BODY_LENGTH = 64;
inline constexpr std::size_t REPORT_LENGTH = REPORT_BODY_LENGTH + 1;             // report id 0x00 first
inline constexpr std::size_t REPORTS_PER_FRAME = pack_len / REPORT_BODY_LENGTH;  // 32
inline constexpr std::size_t REPLY_LENGTH = 64;

inline constexpr double START_PAUSE_SECONDS = 2.0;
inline constexpr int REPLY_WAIT_MS = 5000;
inline constexpr double RETRY_PAUSE_SECONDS = 1.0;
inline constexpr int POST_TRANSFER_DISCONNECT_TIMEOUT_SECONDS = 180;
inline constexpr int WATCH_READ_WAIT_MS = 1000;

inline constexpr std::uint8_t FRAME_LEAD = 0xA5;
inline constexpr std::uint8_t COMMAND_START = 0x30;
inline constexpr std::uint8_t COMMAND_DATA = 0x31;
inline constexpr std::uint8_t REPLY_LEAD = 0x5A;
inline constexpr std::uint16_t START_FRAME_LENGTH = 4;  // N of the start frame: `total` only

using SendBuffer = std::array<std::uint8_t, SEND_BUF_SIZE>;
using Report = std::array<std::uint8_t, REPORT_LENGTH>;

// Sum modulo 256 of the command byte, both length bytes and the N content bytes after them
// (frame offsets 2 to 4 + N).
std::uint8_t ChecksumFunc(const SendBuffer& send_buf, std::size_t n);

// Number of full 2035-byte blocks; `total` + 1 data frames are always sent.
std::uint32_t block_total(std::size_t bufsize);

// Writes the start frame's header and checksum into send_buf.
void build_start_frame(SendBuffer& send_buf, std::uint32_t total);

// Writes block j's payload, header and checksum into send_buf; leaves the bytes after a short
// payload as earlier frames left them. Returns the frame's length field N.
std::size_t build_data_frame(SendBuffer& send_buf, std::span<const std::uint8_t> image, std::uint32_t total,
                             std::uint32_t j);

// Output report r (0..31) of the frame in send_buf: 0x00, then frame bytes 64r to 64r + 63.
void frame_report(const SendBuffer& send_buf, std::size_t r, Report& report);

// The 65-byte start report: 0x00, frame bytes 0-8, then zeros.
Report start_report(const SendBuffer& send_buf);

// A start reply is accepted when it has at least 3 bytes, 0x5A first and 0x30 echoed at byte 2.
bool start_reply_accepted(std::span<const std::uint8_t> reply);

// The progress bar of each file row, driven on the worker thread; the window carries the
// calls onto its own thread. Each run hands the transfer its own.
struct ProgressSink {
    std::function<void(int row, int maximum)> set_maximum;
    std::function<void(int row, int value)> set_value;
    std::function<void(int row)> add_one;
};

// How a stage ended: the device took the whole image, no "HID IAP" device was there, or the stage
// failed on the way (the device would not open, the file, the start exchange, the device going away).
enum class StageOutcome { complete, no_device, failed };

std::vector<HidDeviceRecord> enumerate_hid_devices();
std::optional<HidDeviceRecord> find_hid_iap_device();
bool can_open_hid_iap();

// Flashes the image at `file` (a UTF-8 path), showing progress on row `progressindex` of
// `progress`. Blocks for the whole stage.
StageOutcome flash_image(const std::string& file, int progressindex, const ProgressSink& progress);

// The same, true when the stage completed.
bool updatefw(const std::string& file, int progressindex, const ProgressSink& progress);

// "<None>", "<empty>" or the bytes as uppercase hex pairs separated by spaces.
std::string format_hid_packet(std::optional<std::span<const std::uint8_t>> packet);
void debug_hid_rx(std::string_view label, std::optional<std::span<const std::uint8_t>> packet);
