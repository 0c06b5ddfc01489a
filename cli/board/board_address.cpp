/*
 * Turns the text of a listening address into a host and a port, and back into text. Parsing tries
 * a bracketed host first, then a host before the last colon, then a bare port, which leaves the
 * default host. Each branch only cuts the text, and one digit check then judges the port for all
 * three.
 */
#include "cli/board/board_address.h"

#include <algorithm>
#include <charconv>

namespace {

std::optional<int> port_number(std::string_view text)
{
    // Five digits at most keep the number well within an int, so the conversion cannot overflow:
    // "65536" still converts and is refused by the range test below.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int port = 0;
    std::from_chars(text.data(), text.data() + text.size(), port);
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

std::optional<BoardAddress> parse_board_address(std::string_view text)
{
    BoardAddress address;
    std::string_view port = text;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        // In "[::1]:8470" the bracket closes at 4, so the host is the three characters from 1 and
        // the port starts at 6. A text that ends at the bracket gives an empty piece here and is
        // refused.
        if (close == std::string_view::npos || close == 1 || text.substr(close + 1, 1) != ":") return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        if (address.host.find(':') == std::string::npos) return std::nullopt;  // brackets are for IPv6
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        const std::string_view host = text.substr(0, colon);
        // A second colon: an IPv6 address, which must be in brackets to tell it from its port.
        if (host.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
        address.host = std::string(host);
        port = text.substr(colon + 1);
    }
    const auto number = port_number(port);
    if (!number) return std::nullopt;
    address.port = *number;
    return address;
}

std::string board_address_text(const BoardAddress& address)
{
    // A colon in the host marks an IPv6 address, which gets its brackets back so that the result
    // parses again.
    const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(address.port);
}
