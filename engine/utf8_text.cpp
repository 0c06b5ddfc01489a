/*
 * Reads UTF-8 one code point at a time and builds on that to escape text, measure it and cut it to
 * a column count. Each loop here steps by the length the decoder returns, which is at least 1 even
 * for a bad byte, so it always moves on and takes up again at the very next byte. Measuring and
 * cutting share one width table, so they agree on what fits. Nothing is kept between calls.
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
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80,
    // and F5 and up because they would pass 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    // Must come before the loop, which reads the continuation bytes unchecked. A sequence cut off
    // by the end of the text counts as one bad byte, and its remaining bytes are then judged one
    // by one.
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone does not settle these: E0 80 80 gives 0, below 0x800; ED A0 80 gives the
    // surrogate 0xD800; F4 90 80 80 gives 0x110000.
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
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c.value >> shift) & 0x0F];
        } else if (!c.valid || is_control(c.value)) {
            // Escapes bytes, not the code point: U+0085 is stored as C2 85 and becomes \xc2\x85.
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

namespace {

constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";     // U+2026
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";  // U+FFFD

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

int code_point_width(char32_t c)
{
    if (is_control(c) || reorders_text(c)) return 0;
    if (in(c, 0x0300, 0x036F) || in(c, 0x0483, 0x0489) || in(c, 0x0591, 0x05BD) || in(c, 0x0610, 0x061A) ||
        in(c, 0x064B, 0x065F) || in(c, 0x1AB0, 0x1AFF) || in(c, 0x1DC0, 0x1DFF) || in(c, 0x200B, 0x200D) ||
        in(c, 0x2060, 0x2064) || in(c, 0x20D0, 0x20FF) || in(c, 0xFE00, 0xFE0F) || in(c, 0xFE20, 0xFE2F) || c == 0xFEFF)
        return 0;
    if (in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0xA4CF) || in(c, 0xAC00, 0xD7A3) ||
        in(c, 0xF900, 0xFAFF) || in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFF60) || in(c, 0xFFE0, 0xFFE6) ||
        in(c, 0x1F300, 0x1F64F) || in(c, 0x1F900, 0x1F9FF) || in(c, 0x20000, 0x3FFFD))
        return 2;
    return 1;
}

}  // namespace

int display_width(std::string_view text)
{
    int width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        // One column for a bad byte matches the U+FFFD that fit_to_width puts in its place.
        width += c.valid ? code_point_width(c.value) : 1;
        at += c.length;
    }
    return width;
}

std::string fit_to_width(std::string_view text, int columns)
{
    if (columns <= 0) return {};
    const bool fits = display_width(text) <= columns;
    // With 4 columns "abcdef" has room for 3 and becomes "abc…"; a wide character that would
    // straddle the limit is dropped whole, leaving the result a column short.
    const int room = fits ? columns : columns - 1;  // one column for the "…"
    std::string fitted;
    int width = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        const int w = c.valid ? code_point_width(c.value) : 1;
        if (width + w > room) break;  // a combining mark (no width) stays with the character before it
        fitted += c.valid ? text.substr(at, c.length) : REPLACEMENT;
        width += w;
        at += c.length;
    }
    if (!fits) fitted += ELLIPSIS;
    return fitted;
}
