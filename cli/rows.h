// The file rows as halvex-flash names them, in stage order: the option that names a row's image
// and the row's name in the JSON, the records and the journal.
#pragma once

#include "engine/run_events.h"

#include <array>
#include <string_view>

struct RowNames {
    std::string_view option;     // "--main"
    std::string_view json_name;  // "main"
};
inline constexpr std::array<RowNames, ROW_COUNT> CLI_ROWS = {{
    {"--main", "main"},
    {"--ui", "ui"},
    {"--voice", "voice"},
}};

inline std::string_view row_json_name(int row)
{
    return row >= 0 && row < ROW_COUNT ? CLI_ROWS[static_cast<std::size_t>(row)].json_name : "unknown";
}
