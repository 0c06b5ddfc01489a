/*
 * Turns bytes of unknown origin into text fit to show: the decoder reads one code point at a time,
 * and the escaper walks the string by the length each decode reports, copying harmless code points
 * and spelling out the rest. A malformed byte moves the walk by one, so decoding resumes at the
 * very next byte. Nothing is kept between calls.
 */
#include "engine/utf8_text.h"

CodePoint decode_utf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;  // the smallest value that needs this length: anything less is overlong
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 has well-formed continuation bytes but decodes to 0, below 0x800, and is refused
    // here.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {value, length, true};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool reorders_text(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string printable_text(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        const std::string_view bytes = text.substr(at, c.length);
        if (c.valid && reorders_text(c.value)) {
            out += "\\u";
            // Four digits are enough, since the largest value that gets here is 0x2069.
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c.value >> shift) & 0x0F];
        } else if (!c.valid || is_control(c.value)) {
            // A valid control can take two bytes: U+0085 arrives as C2 85 and comes out as
            // \xc2\x85.
            for (const char b : bytes) {
                const auto value = static_cast<unsigned char>(b);
                out += "\\x";
                out += digits[value >> 4];
                out += digits[value & 0x0F];
            }
        } else {
            out.append(bytes);
        }
        at += c.length;
    }
    return out;
}
