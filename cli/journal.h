// A unit's record in the systemd journal: one structured entry per unit, the same facts as its
// --record line, under fields a collector can query (HALVEX_RESULT=failed, HALVEX_PORT=1-1, ...).
#pragma once

#include "cli/report.h"

#include <string>
#include <utility>
#include <vector>

// The entry's fields, in order, as KEY and value: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and the
// HALVEX_* fields. `station` names the station (--station-name, by default the host's name).
std::vector<std::pair<std::string, std::string>> journal_fields(const UnitRecord& unit, const std::string& station);

// Sends the unit's entry to the journal; false, with the reason in `problem`, where there is
// no journal to take it.
bool send_to_journal(const UnitRecord& unit, const std::string& station, std::string& problem);

// This machine's name, for a station that is not given one.
std::string host_name();
