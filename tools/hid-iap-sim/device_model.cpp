/*
 * Plays the receiving end of the transfer. on_report takes one report at a time: a start frame
 * sets the expected total and clears the image, while data reports collect in frame_ until a whole
 * frame can be checked and its payload appended to image_. Many mismatches are only counted
 * through violation and processing goes on. After stage_done the caller must fetch the image
 * before calling reboot, which clears it.
 */
#include "device_model.h"

#include <cstdio>

namespace sim {

namespace {

int violations = 0;

// The top byte is widened first, since shifting 0x80 or more left by 24 as an int would reach the
// sign bit.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// The sum of the command byte, the length and the payload.
std::uint8_t checksum(const std::uint8_t* frame, std::size_t n)
{
    unsigned sum = 0;
    // Starts at 2 to skip the lead byte and the checksum itself; 5 + n must stay within the frame.
    for (std::size_t i = 2; i < 5 + n; ++i) sum += frame[i];
    return static_cast<std::uint8_t>(sum);
}

Report answer(std::initializer_list<std::uint8_t> head)
{
    Report r{};
    std::copy(head.begin(), head.end(), r.begin());
    return r;
}

constexpr std::size_t FRAME_BYTES = 2048;        // 32 reports
constexpr std::size_t FULL_BLOCK_LENGTH = 2043;  // 8 bytes of header fields and 2035 of image

const std::uint8_t REPORT_DESCRIPTOR[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

}  // namespace

std::span<const std::uint8_t> report_descriptor() { return REPORT_DESCRIPTOR; }

void violation(const std::string& what)
{
    std::printf("VIOLATION: %s\n", what.c_str());
    std::fflush(stdout);
    violations++;
}

int violation_count() { return violations; }

void DeviceModel::reboot()
{
    started_ = false;
    total_ = 0;
    next_block_ = 0;
    frame_.clear();
    image_.clear();
    stage_number_++;
}

Reply DeviceModel::on_start_frame(const Report& start)
{
    const std::size_t n = start[3] | start[4] << 8;
    if (n != 4) violation("start frame length " + std::to_string(n) + ", expected 4");
    if (checksum(start.data(), 4) != start[1]) violation("start frame checksum");
    for (std::size_t i = 9; i < start.size(); ++i)
        if (start[i] != 0) {
            violation("start report byte " + std::to_string(i) + " not zero");
            break;
        }
    // A repeated start frame is accepted without complaint as long as no block has been taken.
    if (started_ && next_block_ > 0) violation("start frame in the middle of a transfer");
    started_ = !behaviour_.reject_start;
    total_ = le32(&start[5]);
    std::printf("START stage %d total=%u%s\n", stage_number_, total_, started_ ? "" : " refused");
    std::fflush(stdout);
    next_block_ = 0;
    image_.clear();
    Reply reply;
    reply.answer = answer({0x5A, 0x00, static_cast<std::uint8_t>(behaviour_.reject_start ? 0x31 : 0x30)});
    return reply;
}

Reply DeviceModel::on_report(const Report& body)
{
    // Recognised only between frames, since inside one the same bytes may be image data.
    if (frame_.empty() && body[0] == 0xA5 && body[2] == 0x30) return on_start_frame(body);
    if (!started_) {
        violation("data before an accepted start frame");
        return {};
    }
    if (frame_.empty() && behaviour_.vanish_at_block >= 0 &&
        le32(&body[9]) == static_cast<std::uint32_t>(behaviour_.vanish_at_block)) {
        std::printf("VANISHED at block %ld of stage %d\n", behaviour_.vanish_at_block, stage_number_);
        std::fflush(stdout);
        return {Reply::Next::vanished, {}, false};
    }
    frame_.insert(frame_.end(), body.begin(), body.end());
    if (frame_.size() < FRAME_BYTES) return {};

    std::vector<std::uint8_t> f;
    // Empties frame_ before the checks, so an early return still leaves it ready for the next
    // frame.
    f.swap(frame_);
    const std::size_t n = f[3] | f[4] << 8;
    const std::uint32_t total = le32(&f[5]);
    const std::uint32_t block = le32(&f[9]);
    const std::string where = "stage " + std::to_string(stage_number_) + " block " + std::to_string(block);
    if (f[0] != 0xA5) violation(where + ": lead byte");
    if (f[2] != 0x31) violation(where + ": command byte");
    if (total != total_) violation(where + ": total " + std::to_string(total) + " != " + std::to_string(total_));
    if (block != next_block_) violation(where + ": expected block " + std::to_string(next_block_));
    // Must come before the checksum and the copy: a larger n would read past the 2048 bytes, and a
    // smaller one would put the end of the copied range before its start.
    if (n < 8 || n > FULL_BLOCK_LENGTH) {
        violation(where + ": length " + std::to_string(n));
        return {};
    }
    // Blocks count from 0 through total, so total = 2 means three frames, and only block 2 may be
    // short.
    if (block < total && n != FULL_BLOCK_LENGTH) violation(where + ": a full block must carry 2035 bytes");
    if (checksum(f.data(), n) != f[1]) violation(where + ": checksum");
    image_.insert(image_.end(), f.begin() + 13, f.begin() + 5 + static_cast<long>(n));
    // Follows the received number, so one skipped block gives one violation, not one for each
    // later block.
    next_block_ = block + 1;
    Reply reply;
    reply.next = block == total ? Reply::Next::stage_done : Reply::Next::more;
    if (!behaviour_.silent) {
        // Carries the low 16 bits of the block number, low byte first: block 300 gives 0x2C, 0x01.
        reply.answer =
            answer({0x5A, 0x00, 0x31, static_cast<std::uint8_t>(block), static_cast<std::uint8_t>(block >> 8)});
        reply.data_ack = true;
    }
    return reply;
}

}  // namespace sim
