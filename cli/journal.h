// A unit's record in the systemd journal: one structured entry when a unit starts and one when it
// ends, the same facts as its --record line, under fields a collector can query
// (HALVEX_RESULT=failed, HALVEX_PORT=1-1, ...), each kind with a MESSAGE_ID of its own. A started
// unit with no end in the journal is one that a power cut or a crash left behind.
#pragma once

#include "cli/report/journal_ids.h"
#include "cli/unit_sink.h"
#include "engine/hid_iap.h"
#include "engine/run_events.h"
#include "os/journal.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using os::JournalFields;

// An ended unit's entry, in order: MESSAGE_ID, MESSAGE, PRIORITY, SYSLOG_IDENTIFIER and the
// HALVEX_* fields. `station` names the station (--station-name, by default the host's name).
// What a device or a user named (serial numbers, paths) is escaped as a terminal shows it, so that
// no byte of it can begin a field or a line of its own.
// `unit` (HALVEX_UNIT) is the same in a unit's two entries and in no other unit's, so that a start
// without its end can be found.
JournalFields journal_fields(const UnitRecord& unit, const std::string& station, const std::string& unit_key);
// A unit's entry as its update starts; `release`: the one its images come from.
JournalFields journal_start_fields(const HidDeviceRecord& device, const std::vector<ImageFacts>& images,
                                   const std::optional<ReleaseFacts>& release, const std::string& station,
                                   const std::string& unit_key);
// The entry of a rule's event on the line: a stop after failures in a row, a port set aside, a
// batch complete, each with a MESSAGE_ID of its own; a stop's and a port's carry their record line
// (HALVEX_RECORD). Nothing for the line's other events.
JournalFields journal_line_fields(const LineEvent& event, const std::string& station);
// A random part for the keys of one run's units: unique to the run, on every machine.
std::string journal_run_token();
// A key for the unit numbered `unit` of the run with `token`.
std::string journal_unit_key(const std::string& token, int unit);
