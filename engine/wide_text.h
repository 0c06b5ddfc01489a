// Text from outside as UTF-8: hidapi and Windows hand out wide strings, UTF-32 on Linux and
// UTF-16 on Windows, while the rest of the system speaks UTF-8; and a device names itself with
// whatever bytes it likes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `wide` as UTF-8; a lone surrogate or an invalid code point becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// One code point of UTF-8 text: its value and how many bytes it takes; `valid` false for a byte
// that starts no well-formed sequence (then `length` is 1).
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The code point that starts at byte `at` of `text` (at < text.size()).
CodePoint decode_utf8(std::string_view text, std::size_t at);

// `text` with every control character, DEL and byte that is not valid UTF-8 written as \xNN, and
// every bidirectional control as \uNNNN, so that nothing a device says can move a terminal's
// cursor, change its state or reorder what it shows.
std::string printable_text(std::string_view text);
