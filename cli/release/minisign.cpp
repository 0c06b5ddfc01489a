// Reading minisign's key and signature files.
#include "cli/release/minisign.h"

#include "engine/utf8_text.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// A file's first `count` lines, without their line ends.
struct Lines {
    std::vector<std::string_view> lines;
    bool cut = false;   // the last of them has no line feed: the file was cut short
    bool more = false;  // something follows the last of them
    // 0 when line `number` (from 1) is there whole; else `number`.
    std::size_t missing(std::size_t number) const
    {
        return number > lines.size() || (number == lines.size() && cut) ? number : 0;
    }
};

Lines lines_of(std::string_view text, std::size_t count)
{
    Lines found;
    while (found.lines.size() < count && !text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            found.lines.push_back(text);
            found.cut = true;
            return found;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        found.lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    found.more = !text.empty();
    return found;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 of exactly `into.size()` bytes, padded, with the unused bits of its last
// character zero, as minisign writes it; false for anything else. By hand: a library's decoder
// takes what minisign never writes (no padding, line breaks, spaces), and the readers are strict.
bool decode_base64(std::string_view text, std::span<std::uint8_t> into)
{
    const std::size_t padding = (3 - into.size() % 3) % 3;
    if (text.size() != (into.size() + padding) / 3 * 4) return false;
    for (std::size_t i = text.size() - padding; i < text.size(); ++i)
        if (text[i] != '=') return false;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            into[out++] = static_cast<std::uint8_t>(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    return out == into.size() && bits == 0;
}

// A key's comment names it in records and on screens: text, one line of it.
bool printable_line(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        if (!c.valid || is_control(c.value) || reorders_text(c.value)) return false;
        at += c.length;
    }
    return true;
}

}  // namespace

std::size_t read_minisign_key(std::string_view text, MinisignKey& key)
{
    const Lines lines = lines_of(text, 2);
    if (const std::size_t missing = lines.missing(1)) return missing;
    const std::string_view comment = lines.lines[0];
    if (!comment.starts_with(UNTRUSTED_PREFIX) || !printable_line(comment.substr(UNTRUSTED_PREFIX.size()))) return 1;
    if (const std::size_t missing = lines.missing(2)) return missing;
    std::array<std::uint8_t, 42> decoded{};
    if (!decode_base64(lines.lines[1], decoded) || decoded[0] != 'E' || decoded[1] != 'd') return 2;
    if (lines.more) return 3;
    std::copy_n(decoded.begin() + 2, key.id.size(), key.id.begin());
    std::copy_n(decoded.begin() + 10, key.public_key.size(), key.public_key.begin());
    key.comment = comment.substr(UNTRUSTED_PREFIX.size());
    return 0;
}

std::size_t read_minisign_signature(std::string_view text, MinisignSignature& signature)
{
    const Lines lines = lines_of(text, 4);
    if (const std::size_t missing = lines.missing(1)) return missing;
    if (!lines.lines[0].starts_with(UNTRUSTED_PREFIX)) return 1;
    if (const std::size_t missing = lines.missing(2)) return missing;
    std::array<std::uint8_t, 74> decoded{};
    if (!decode_base64(lines.lines[1], decoded) || decoded[0] != 'E' || (decoded[1] != 'd' && decoded[1] != 'D'))
        return 2;
    if (const std::size_t missing = lines.missing(3)) return missing;
    if (!lines.lines[2].starts_with(TRUSTED_PREFIX)) return 3;
    if (const std::size_t missing = lines.missing(4)) return missing;
    if (!decode_base64(lines.lines[3], signature.comment_signature)) return 4;
    if (lines.more) return 5;
    signature.prehashed = decoded[1] == 'D';
    std::copy_n(decoded.begin() + 2, signature.key_id.size(), signature.key_id.begin());
    std::copy_n(decoded.begin() + 10, signature.signature.size(), signature.signature.begin());
    signature.trusted_comment = lines.lines[2].substr(TRUSTED_PREFIX.size());
    return 0;
}

std::string key_id_text(const MinisignKeyId& id)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = id.size(); i-- > 0;) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0x0F];
    }
    return text;
}
