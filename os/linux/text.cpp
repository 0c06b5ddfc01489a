// UTF-32 wide text, as glibc's wchar_t holds it, through utfcpp.
#include "os/text.h"

#include <utf8.h>

#include <cstdint>
#include <iterator>
#include <type_traits>

namespace os {

std::string utf8_from_wide(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (const wchar_t w : wide) {
        // glibc's wchar_t is signed: a negative one is out of range too.
        auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // what utfcpp would throw at
        utf8::append(c, std::back_inserter(out));
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text)
{
    std::string valid;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::u32string wide32 = utf8::utf8to32(valid);
    return {wide32.begin(), wide32.end()};
}

}  // namespace os
