/*
 * Packs an image into little-endian, checksummed frames in a buffer the caller owns, cuts that
 * buffer into reports and judges the start reply; the buffer is reused, so a frame's reports must
 * be cut before the next is built.
 */
#include "engine/frame.h"

#include <cstring>

namespace {

void put_u16(SendBuffer& buf, std::size_t at, std::uint16_t value)
{
    buf[at] = static_cast<std::uint8_t>(value & 0xFF);
    buf[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(SendBuffer& buf, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) buf[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint8_t ChecksumFunc(const SendBuffer& send_buf, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 2; i < 5 + n; ++i) sum += send_buf[i];
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::uint32_t block_total(std::size_t bufsize) { return static_cast<std::uint32_t>(bufsize / send_file_count); }

void build_start_frame(SendBuffer& send_buf, std::uint32_t total)
{
    send_buf[0] = FRAME_LEAD;
    send_buf[2] = COMMAND_START;
    put_u16(send_buf, 3, START_FRAME_LENGTH);
    put_u32(send_buf, 5, total);
    // Comes last because the sum covers the command, length and total written above.
    send_buf[1] = ChecksumFunc(send_buf, START_FRAME_LENGTH);
}

std::size_t build_data_frame(SendBuffer& send_buf, std::span<const std::uint8_t> image, std::uint32_t total,
                             std::uint32_t j)
{
    const std::size_t offset = std::size_t{j} * send_file_count;
    // The last block takes the remainder: 5000 bytes give total 2, so block 2 starts at 4070 and
    // carries 930; an exact multiple of 2035 leaves it 0. Needs j <= total, or the subtraction
    // wraps.
    const std::size_t payload = j < total ? send_file_count : image.size() - offset;
    if (payload) std::memcpy(send_buf.data() + FRAME_HEADER_LENGTH, image.data() + offset, payload);
    // Counts the 4-byte total and j plus the payload: a full block gives 2043, which with the 5
    // bytes before them makes 2048.
    const std::size_t n = 8 + payload;
    send_buf[0] = FRAME_LEAD;
    send_buf[2] = COMMAND_DATA;
    put_u16(send_buf, 3, static_cast<std::uint16_t>(n));
    put_u32(send_buf, 5, total);
    put_u32(send_buf, 9, j);
    send_buf[1] = ChecksumFunc(send_buf, n);
    return n;
}

void frame_report(const SendBuffer& send_buf, std::size_t r, Report& report)
{
    report[0] = 0x00;
    std::memcpy(report.data() + 1, send_buf.data() + REPORT_BODY_LENGTH * r, REPORT_BODY_LENGTH);
}

Report start_report(const SendBuffer& send_buf)
{
    Report report{};
    // The 5 leading bytes plus the 4-byte total.
    std::memcpy(report.data() + 1, send_buf.data(), 9);
    return report;
}

bool start_reply_accepted(std::span<const std::uint8_t> reply)
{
    // The size test comes first, so an empty or short reply is refused before being indexed.
    return reply.size() >= 3 && reply[0] == REPLY_LEAD && reply[2] == COMMAND_START;
}
