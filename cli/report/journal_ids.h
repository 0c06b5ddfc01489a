// The kinds of halvex-flash's journal entries, each its MESSAGE_ID: written by the station
// (cli/journal.h), read back from journal exports by --report, and explained by the message
// catalogue the package installs.
#pragma once

#include <string_view>

inline constexpr std::string_view JOURNAL_UNIT_STARTED = "aab2cf8bb419499780905d993900f0cd";
inline constexpr std::string_view JOURNAL_UNIT_COMPLETED = "e125de60a67a45a9a492227ad384926c";
inline constexpr std::string_view JOURNAL_UNIT_FAILED = "a26c4bd4315d40cea6fc8119cd06a3f0";
