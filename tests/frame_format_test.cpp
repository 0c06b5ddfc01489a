// The frame bytes the device relies on: start report, data frames, checksum, block arithmetic.
#include "engine/hid_iap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Taking ints lets the byte literals be written without casts; each is narrowed to a byte as the
// vector is built from the range.
std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) { return {bytes.begin(), bytes.end()}; }

// Copies the bytes, so the result stays as it was when the buffer is built again. The caller keeps
// n within the buffer.
std::vector<std::uint8_t> head(const SendBuffer& buf, std::size_t n) { return {buf.begin(), buf.begin() + n}; }

// Byte 0 of a report is the zero report ID, so the frame starts at byte 1: lead, checksum,
// command, two length bytes, four total bytes. For total 2 the checksum is 0x30 + 0x04 + 0x02 =
// 0x36.
TEST(StartReport, MatchesTheWorkedExamples)
{
    struct Case {
        std::uint32_t total;
        std::vector<std::uint8_t> first_ten;
    } cases[] = {
        {2, hex({0x00, 0xA5, 0x36, 0x30, 0x04, 0x00, 0x02, 0x00, 0x00, 0x00})},
        {0, hex({0x00, 0xA5, 0x34, 0x30, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases) {
        SendBuffer buf{};
        build_start_frame(buf, c.total);
        Report report = start_report(buf);
        EXPECT_EQ(std::vector<std::uint8_t>(report.begin(), report.begin() + 10), c.first_ten) << c.total;
        EXPECT_TRUE(std::all_of(report.begin() + 10, report.end(), [](auto b) { return b == 0; }));
        EXPECT_EQ(report.size(), 65u);
    }
}

// Four different bytes show up any swap in the byte order, which the small totals above cannot.
TEST(StartReport, CarriesTotalLittleEndian)
{
    SendBuffer buf{};
    build_start_frame(buf, 0x01020304);
    Report report = start_report(buf);
    EXPECT_EQ(std::vector<std::uint8_t>(report.begin() + 6, report.begin() + 10), hex({0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(report[2], (0x30 + 0x04 + 0x04 + 0x03 + 0x02 + 0x01) & 0xFF);
}

TEST(DataFrame, ThreeByteImageMatchesTheWorkedExample)
{
    SendBuffer buf{};
    const std::vector<std::uint8_t> image = {1, 2, 3};
    // The returned length is the payload plus 8, for the four-byte total and four-byte block index
    // ahead of it: 3 + 8 = 11.
    EXPECT_EQ(build_data_frame(buf, image, 0, 0), 11u);
    EXPECT_EQ(head(buf, 16),
              hex({0xA5, 0x42, 0x31, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03}));
    EXPECT_TRUE(std::all_of(buf.begin() + 16, buf.begin() + pack_len, [](auto b) { return b == 0; }));
}

// One buffer serves all three frames, as the builder writes only the bytes a block fills. Block 2
// carries 5000 - 2 * 2035 = 930 bytes, so it ends at 13 + 930 = 943 and what follows is left from
// block 1.
TEST(DataFrame, FiveThousandBytesLeaveTheStaleTailOfBlockOne)
{
    std::vector<std::uint8_t> image(5000);
    std::iota(image.begin(), image.end(), 0);  // byte i holds i mod 256
    SendBuffer buf{};
    EXPECT_EQ(block_total(image.size()), 2u);
    EXPECT_EQ(build_data_frame(buf, image, 2, 0), 2043u);
    EXPECT_EQ(build_data_frame(buf, image, 2, 1), 2043u);
    // Copied before block 2 is built, which overwrites the start of the same buffer.
    const std::vector<std::uint8_t> block_one_frame = head(buf, pack_len);
    EXPECT_EQ(build_data_frame(buf, image, 2, 2), 938u);
    // Length 938 is 0x03AA, low byte first.
    EXPECT_EQ(buf[3], 0xAA);
    EXPECT_EQ(buf[4], 0x03);
    EXPECT_EQ(buf[9], 2);
    // Payload of block 2 is image bytes 4070..4999, then block 1's bytes from offset 943 on.
    EXPECT_TRUE(std::equal(buf.begin() + 13, buf.begin() + 943, image.begin() + 4070));
    EXPECT_TRUE(std::equal(buf.begin() + 943, buf.begin() + pack_len, block_one_frame.begin() + 943));
}

// 4070 is exactly 2 * 2035, so blocks 0 and 1 hold the whole image and block 2 has only its total
// and index, length 8.
TEST(DataFrame, ExactMultipleEndsWithAnEmptyFrame)
{
    std::vector<std::uint8_t> image(4070, 0x11);
    SendBuffer buf{};
    EXPECT_EQ(build_data_frame(buf, image, 2, 2), 8u);
    EXPECT_EQ(buf[3], 8);
    EXPECT_EQ(buf[4], 0);
    // The checksum covers command, length, total and block index only.
    EXPECT_EQ(buf[1], (0x31 + 8 + 0 + 2 + 2) & 0xFF);
}

TEST(DataFrame, ChecksumCoversCommandLengthAndContentOnly)
{
    std::vector<std::uint8_t> image(2035, 0xFF);
    SendBuffer buf{};
    build_data_frame(buf, image, 1, 0);
    unsigned sum = 0;
    // Runs from the command at byte 2 to the end of the content: 5 + 2043 = 2048, the full frame.
    for (std::size_t i = 2; i < 5 + 2043; ++i) sum += buf[i];
    EXPECT_EQ(buf[1], sum & 0xFF);
    buf[2047] ^= 0xFF;  // last content byte: covered
    EXPECT_NE(ChecksumFunc(buf, 2043), sum & 0xFF);
    // Put back first, so that the lead byte is the only change in the next check.
    buf[2047] ^= 0xFF;
    buf[0] = 0;  // lead byte: not covered
    EXPECT_EQ(ChecksumFunc(buf, 2043), sum & 0xFF);
}

// The total is the size divided by 2035, rounded down, and is also the index of the last block.
// 2034 bytes fit in block 0 alone (2034 + 8 = 2042), while 2035 fill it and add an empty block 1.
TEST(BlockArithmetic, TotalAndLastPayload)
{
    struct Case {
        std::size_t size;
        std::uint32_t total;
        std::size_t last_n;
    } cases[] = {{1, 0, 9}, {2034, 0, 2042}, {2035, 1, 8}, {2036, 1, 9}, {4070, 2, 8}, {5000, 2, 938}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> image(c.size, 0x5A);
        SendBuffer buf{};
        EXPECT_EQ(block_total(c.size), c.total) << c.size;
        for (std::uint32_t j = 0; j < c.total; ++j) EXPECT_EQ(build_data_frame(buf, image, c.total, j), 2043u);
        EXPECT_EQ(build_data_frame(buf, image, c.total, c.total), c.last_n) << c.size;
    }
}

TEST(FrameReports, SplitTheFrameIntoThirtyTwoReports)
{
    std::vector<std::uint8_t> image(2035);
    std::iota(image.begin(), image.end(), 7);
    SendBuffer buf{};
    build_data_frame(buf, image, 1, 0);
    Report report{};
    for (std::size_t r = 0; r < REPORTS_PER_FRAME; ++r) {
        frame_report(buf, r, report);
        EXPECT_EQ(report[0], 0);
        // Report r carries the 64 frame bytes from 64 * r, after its ID byte; 32 * 64 = 2048
        // covers the frame.
        EXPECT_TRUE(std::equal(report.begin() + 1, report.end(), buf.begin() + 64 * r)) << r;
    }
}

// Acceptance needs at least three bytes, with 0x5A first and 0x30 third. The second byte may be
// anything and further bytes are ignored.
TEST(StartReply, Acceptance)
{
    struct Case {
        std::vector<std::uint8_t> reply;
        bool accepted;
    } cases[] = {
        {hex({0x5A, 0x00, 0x30}), true},  {hex({0x5A, 0x7F, 0x30, 0x99}), true}, {hex({0x5A, 0x00}), false},
        {hex({0x5A, 0x00, 0x31}), false}, {hex({0x5B, 0x00, 0x30}), false},      {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(start_reply_accepted(c.reply), c.accepted) << format_hid_packet(c.reply);
}

// No reply and a reply of no bytes read differently in the trace text.
TEST(PacketFormat, RendersNoneEmptyAndHex)
{
    EXPECT_EQ(format_hid_packet(std::nullopt), "<None>");
    EXPECT_EQ(format_hid_packet(std::vector<std::uint8_t>{}), "<empty>");
    EXPECT_EQ(format_hid_packet(hex({0x5A, 0x00, 0x30})), "5A 00 30");
    EXPECT_EQ(format_hid_packet(hex({0xab, 0x0f})), "AB 0F");
}

}  // namespace
