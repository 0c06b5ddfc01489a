// JSON as halvex-flash writes it, for programs and for the terminals its lines may be read on.
#pragma once

#include <string>
#include <string_view>

// JSON text with DEL, the C1 controls and the bidirectional controls escaped, which JSON lets
// through raw and which act on a terminal or reorder what it shows.
std::string json_without_hidden_controls(std::string_view json);
