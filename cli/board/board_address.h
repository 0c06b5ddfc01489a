// Where the web board listens, as --board names it: [ADDRESS:]PORT. Loopback (127.0.0.1) unless
// an address is named; an IPv6 address in brackets, "[::1]:8470"; a name, "localhost:8470".
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct BoardAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};

// The address `text` names; none when it names none (no port from 0 to 65535, an IPv6 address
// without brackets, an empty address). Port 0 asks for any free port, which the board then says.
std::optional<BoardAddress> parse_board_address(std::string_view text);

// As a person writes it: "127.0.0.1:8470", "[::1]:8470".
std::string board_address_text(const BoardAddress& address);
