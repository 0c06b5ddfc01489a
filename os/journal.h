// Entries for the systemd journal, sent on its native protocol to the socket it listens on.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace os {

// An entry's fields, in order: KEY and value.
using JournalFields = std::vector<std::pair<std::string, std::string>>;

// Sends one entry to the journal listening on `socket` (empty: the system's); false, with the
// reason in `error`, where there is no journal to take it (none at all on Windows).
bool send_journal_entry(const JournalFields& fields, std::error_code& error, const std::string& socket = {});

}  // namespace os
