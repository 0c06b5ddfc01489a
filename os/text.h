// Text the system hands over or wants as wide strings, as UTF-8: hidapi's strings (UTF-32 on
// Linux, UTF-16 on Windows) and Windows' names and paths, while the rest of the system speaks
// UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace os {

// `wide` as UTF-8; a lone surrogate or an invalid code point becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
// `text` as the system's wide text; what is not UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace os
