// Text from outside as UTF-8: hidapi and Windows hand out wide strings, UTF-32 on Linux and
// UTF-16 on Windows, while the rest of the system speaks UTF-8; and a device names itself with
// whatever bytes it likes.
#pragma once

#include <string>
#include <string_view>

// `wide` as UTF-8; a lone surrogate or an invalid code point becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);

// `text` with every control character, DEL and byte that is not valid UTF-8 written as \xNN, so
// that nothing a device says can move a terminal's cursor or change its state.
std::string printable_text(std::string_view text);
