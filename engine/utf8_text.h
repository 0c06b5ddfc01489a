// UTF-8 text as it comes from outside: a device names itself with whatever bytes it likes, and a
// file name may hold anything. What a terminal or a log would act on is shown escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One code point of UTF-8 text: its value and how many bytes it takes; `valid` false for a byte
// that starts no well-formed sequence (then `length` is 1). By hand: utfcpp's checked decoder
// throws at the first bad byte and its unchecked one takes any byte, where an escaper wants each
// bad byte found and the text after it read on.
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

// The number of terminal columns `text` takes: none for controls, combining marks and zero-width
// characters (the bidirectional controls among them), two for the wide East Asian ones, one for
// the rest and for a byte that is not UTF-8 (shown as U+FFFD).
int display_width(std::string_view text);

// `text` cut to at most `columns` display columns, ending in "…" when it was cut; never breaks a
// UTF-8 sequence, and shows a byte that is not UTF-8 as U+FFFD.
std::string fit_to_width(std::string_view text, int columns);
