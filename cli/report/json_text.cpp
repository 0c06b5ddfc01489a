#include "cli/report/json_text.h"

#include "engine/utf8_text.h"

#include <cstdio>

std::string json_without_hidden_controls(std::string_view raw)
{
    std::string text;
    text.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        const CodePoint c = decode_utf8(raw, at);
        // JSON escapes the C0 controls itself; DEL and the C1 controls are the rest of them.
        const bool hidden = c.valid && ((is_control(c.value) && c.value >= 0x7F) || reorders_text(c.value));
        if (hidden) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c.value));
            text += escaped;
        } else {
            text.append(raw, at, c.length);
        }
        at += c.length;
    }
    return text;
}
