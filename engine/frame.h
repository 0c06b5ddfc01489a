// The HID IAP frame format: the start frame and the data frames with their checksum, and how a
// frame is cut into 64-byte output reports. The bytes here are what the device checks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t pack_len = 2048;                                   // bytes in every frame
inline constexpr std::size_t FRAME_HEADER_LENGTH = 13;                          // data frame bytes before the payload
inline constexpr std::size_t send_file_count = pack_len - FRAME_HEADER_LENGTH;  // 2035
inline constexpr std::size_t SEND_BUF_SIZE = 3000;
inline constexpr std::size_t REPORT_BODY_LENGTH = 64;
inline constexpr std::size_t REPORT_LENGTH = REPORT_BODY_LENGTH + 1;             // report id 0x00 first
inline constexpr std::size_t REPORTS_PER_FRAME = pack_len / REPORT_BODY_LENGTH;  // 32
inline constexpr std::size_t REPLY_LENGTH = 64;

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
