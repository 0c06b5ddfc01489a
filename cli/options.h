// The command line of halvex-flash.
#pragma once

#include "cli/report/times.h"
#include "engine/update_run.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FlashOptions {
    FileList files;  // --main, --ui, --voice, by row; empty when not given
    // --main-sha256, --ui-sha256, --voice-sha256: the SHA-256 each image must have, lowercase hex;
    // empty when not pinned.
    std::array<std::string, ROW_COUNT> pinned_sha256;
    bool list = false;
    bool help = false;
    bool version = false;
    double wait_seconds = 0;  // for a device before the first stage; 0: do not wait
    int reboot_timeout_seconds = HID_IAP_REAPPEAR_TIMEOUT_SECONDS;
    std::string language = "en";
    bool json = false;
    bool verbose = false;
    std::string log_file;            // --log: the trace goes to this file as well; empty: no file
    std::vector<std::string> ports;  // --port: the USB ports to flash, by their path ("1-1", "3-2.4")
    std::string serial;              // --serial: the device with this serial number
    bool station = false;            // --station: every device (or every --port) at once
    bool continuous = false;         // --continuous: a station that takes units as they come
    std::string record_file;         // --record: one JSON line appended per unit; empty: none
    bool journal = false;            // --journal: each unit's record to the systemd journal as well
    std::string station_name;        // --station-name: the station the journal names; empty: the host's name
    int retries = 0;                 // --retries: a unit's failed stages tried again, at most this many times
    std::string metrics_file;        // --metrics: a Prometheus text file kept up to date; empty: none
    // --report: the record files to report on ("-": standard input); empty: no report.
    std::vector<std::string> report_files;
    // --since: units that started then or later; --until: units that started before then.
    std::optional<TimePoint> since, until;
    bool csv = false;  // --csv: the report as one row per unit
    // --release: the manifest of the signed release to flash, in place of --main, --ui and --voice;
    // --check-release: one to verify and describe, flashing nothing; empty: none.
    std::string release;
    std::string check_release;
    std::vector<std::string> trusted_keys;  // --trust: the minisign public key files a release may be signed with

    std::string board;  // --board: where the web board serves, [ADDRESS:]PORT; empty: no board
    // --port-name: each slot's name on the web board, by port, in the order given.
    std::vector<std::pair<std::string, std::string>> port_names;
    int batch = 0;                // --batch: the station ends once this many units passed; 0: no batch
    int stop_after_failures = 0;  // --stop-after-failures: this many failed units in a row stop it; 0: never
    int set_aside_after = 0;      // --set-aside-port: a port whose last this many units failed is set aside; 0: never
};

struct ParsedOptions {
    std::optional<FlashOptions> options;  // absent on bad usage
    std::string error;                    // why, in one line
};

// Reads the arguments after the program's name. `environment` gives a variable's value, or
// nothing when it is not set; the default language comes from LC_ALL, LC_MESSAGES and LANG.
ParsedOptions parse_options(const std::vector<std::string>& arguments,
                            const std::function<std::optional<std::string>(const char*)>& environment);

// The language a locale value such as "de_DE.UTF-8" names, when it is one of the 14; else "en".
std::string language_of_locale(const std::string& locale);
// The language the locale's variables name: the first of LC_ALL, LC_MESSAGES and LANG that is set,
// as for every program.
std::string language_of_environment(const std::function<std::optional<std::string>(const char*)>& environment);

// The text of --help.
std::string help_text();
