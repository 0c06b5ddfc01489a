// UTF-8 text as it comes from outside: a device names itself with whatever bytes it likes, and a
// file name may hold anything. What a terminal or a log would act on is shown escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One code point of UTF-8 text: its value and how many bytes it takes; `valid` false for a byte
// that starts no well-formed sequence (then `length` is 1). By hand rather than a library's: a
// library's decoder throws at the first bad byte, where an escaper wants to go on.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 1;
    bool valid = false;
};

// The code point that starts at byte `at` of `text` (at < text.size()).
CodePoint decode_utf8(std::string_view text, std::size_t at);

// Whether `c` is a C0 or C1 control or DEL, which act on terminals.
bool is_control(char32_t c);
// Whether `c` is a bidirectional control, which reorders what follows it on screen: a name could
// pass itself off as another.
bool reorders_text(char32_t c);

// `text` with every control character, DEL and byte that is not valid UTF-8 written as \xNN, and
// every bidirectional control as \uNNNN, so that nothing a device says can move a terminal's
// cursor, change its state or reorder what it shows.
std::string printable_text(std::string_view text);
