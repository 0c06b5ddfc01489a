// The outcome table read the other way, as tests check it: an outcome by its word, and the
// outcomes a stage can end with.
#pragma once

#include "outcomes/outcome_table.h"

#include <optional>
#include <string_view>

inline std::optional<Outcome> outcome_of_word(std::string_view word)
{
    for (std::size_t i = 0; i < OUTCOME_COUNT; ++i)
        if (outcome_word(static_cast<Outcome>(i)) == word) return static_cast<Outcome>(i);
    return std::nullopt;
}

// Whether a stage can end so (the rest end runs or units).
inline bool is_stage_failure(Outcome outcome)
{
    return outcome >= Outcome::file_unreadable && outcome <= Outcome::failed;
}
