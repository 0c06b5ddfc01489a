// The kinds of halvex-flash's journal entries, each its MESSAGE_ID: written by the station
// (cli/journal.h), read back from journal exports by --report, and explained by the message
// catalogue the package installs.
#pragma once

#include <string_view>

inline constexpr std::string_view JOURNAL_UNIT_STARTED = "aab2cf8bb419499780905d993900f0cd";
inline constexpr std::string_view JOURNAL_UNIT_COMPLETED = "e125de60a67a45a9a492227ad384926c";
inline constexpr std::string_view JOURNAL_UNIT_FAILED = "a26c4bd4315d40cea6fc8119cd06a3f0";
// The line's rules: a stop after failures in a row, a port set aside, a batch complete.
inline constexpr std::string_view JOURNAL_LINE_STOPPED = "27e2029dcd1c44c593d209cc9b55020a";
inline constexpr std::string_view JOURNAL_PORT_SET_ASIDE = "0b0ed82a302a4566992f8adc3b532d5b";
inline constexpr std::string_view JOURNAL_BATCH_COMPLETE = "c934b720920e48f2b3d1d995188255eb";
