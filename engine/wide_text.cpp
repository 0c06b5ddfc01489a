/*
 * Brings wide strings into UTF-8 and makes UTF-8 fit to show. The first path joins surrogate pairs
 * where wchar_t has 16 bits, replaces what is no code point, and encodes the rest. The second
 * decodes one code point at a time and escapes what would act on a display. The two paths share no
 * state and can be used apart.
 */
#include "engine/wide_text.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Expects a value up to 0x10FFFF that is no surrogate, which the caller sees to. 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool high_surrogate(char32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool low_surrogate(char32_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

std::string utf8_from_wide(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char32_t>(wide[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            // Past the end this is 0, which is no low surrogate, so a high one in last place stays
            // unpaired.
            const char32_t next = i + 1 < wide.size() ? static_cast<char32_t>(wide[i + 1]) & 0xFFFF : 0;
            if (high_surrogate(c) && low_surrogate(next)) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of `i` keeps
                // the low half from being read again.
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        // Must come after the pairing: a surrogate still here has no partner. With a 32-bit
        // wchar_t nothing is paired, so every surrogate is replaced.
        if (high_surrogate(c) || low_surrogate(c) || c > 0x10FFFF) c = REPLACEMENT;
        append_utf8(out, c);
    }
    return out;
}

CodePoint decode_utf8(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;  // the smallest value that needs this length: anything less is overlong
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    // A sequence cut off by the end of the text fails here, before any byte past it is read.
    if (at + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // F4 is an allowed lead, yet F4 90 80 80 decodes to 0x110000, so the upper limit needs its own
    // test.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
    return {value, length, true};
}

std::string printable_text(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint c = decode_utf8(text, at);
        const std::string_view bytes = text.substr(at, c.length);
        // Bidirectional controls reorder what follows them on screen: a name could pass itself
        // off as another.
        const bool reorders =
            c.valid && (c.value == 0x061C || c.value == 0x200E || c.value == 0x200F ||
                        (c.value >= 0x202A && c.value <= 0x202E) || (c.value >= 0x2066 && c.value <= 0x2069));
        if (reorders) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += digits[(c.value >> shift) & 0x0F];
        } else if (!c.valid || c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) {
            // C0 and C1 controls and DEL act on terminals; a byte that is not UTF-8 is shown as it is.
            for (const char b : bytes) {
                // Where char is signed, a byte such as 0x85 is negative, and shifting it
                // unconverted would give a negative index into `digits`.
                const auto value = static_cast<unsigned char>(b);
                out += "\\x";
                out += digits[value >> 4];
                out += digits[value & 0x0F];
            }
        } else {
            out.append(bytes);
        }
        // The length is at least 1 and never reaches past the end, so the loop always finishes.
        at += c.length;
    }
    return out;
}
