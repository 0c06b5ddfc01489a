// SHA-256 against the published test vectors, and at the lengths where the padding takes one
// block or spills into a second (expected digests from sha256sum).
#include "engine/sha256.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// 0x00, 0x01, ... 0xff, 0x00, ...: every byte value, so a digit or byte-order slip shows.
std::vector<std::uint8_t> counting_bytes(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(Sha256, MatchesThePublishedTestVectors)
{
    struct Case {
        std::string_view name;
        std::vector<std::uint8_t> message;
        std::string_view digest;
    } cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits",
         bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
                  "opqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a", std::vector<std::uint8_t>(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.message), c.digest) << c.name;
}

TEST(Sha256, PadsCorrectlyAroundTheBlockBoundaries)
{
    // 55 bytes leave just room for the 0x80 and the length; 56 push them into a second block.
    struct Case {
        std::size_t length;
        std::string_view digest;
    } cases[] = {
        {1, "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {57, "2fe741af801cc238602ac0ec6a7b0c3a8a87c7fc7d7f02a3fe03d1c12eac4d8f"},
        {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
        {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
        {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
        {127, "92ca0fa6651ee2f97b884b7246a562fa71250fedefe5ebf270d31c546bfea976"},
        {128, "471fb943aa23c511f6f72f8d1652d9c880cfa392ad80503120547703e56a2be5"},
        {129, "5099c6a56203f9687f7d33f4bfdf576d31dc91f6b695ecea38b2770c87631135"},
        {1000, "a8af099bf2e878609558dbf69d8f88f4a31040a8cf84b549a0cfa912f12ffc3f"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(counting_bytes(c.length)), c.digest) << c.length << " bytes";
}

TEST(Sha256, HashesOnlyTheBytesOfTheSpanWhereverItStarts)
{
    // 64 counting bytes at an odd offset inside other bytes: neither the alignment of the start
    // nor the bytes on either side may change the digest.
    std::vector<std::uint8_t> buffer(3, 0xff);
    const auto message = counting_bytes(64);
    buffer.insert(buffer.end(), message.begin(), message.end());
    buffer.insert(buffer.end(), 70, 0xff);
    EXPECT_EQ(sha256_hex(std::span(buffer).subspan(3, 64)),
              "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108");
}

}  // namespace
