#include "cli/options.h"

#include "texts/texts.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>

namespace {

bool known_language(std::string_view code)
{
    return std::any_of(LANGUAGES.begin(), LANGUAGES.end(), [&](const auto& l) { return l.code == code; });
}

std::string language_codes()
{
    std::string codes;
    for (const auto& l : LANGUAGES) codes += (codes.empty() ? "" : " ") + std::string(l.code);
    return codes;
}

std::optional<double> seconds_value(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) return {};
    return value;
}

// A SHA-256 as 64 hex digits, in lowercase; nothing when it is not one.
std::optional<std::string> sha256_value(const std::string& text)
{
    if (text.size() != 64) return {};
    std::string lower;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// The row whose image --NAME-sha256 pins, or ROW_COUNT.
std::size_t pinned_row(const std::string& option)
{
    for (std::size_t row = 0; row < ROW_COUNT; ++row)
        if (option == std::string(ROWS[row].option) + "-sha256") return row;
    return ROW_COUNT;
}

// A port path as the system names it: printable, without spaces or commas.
bool valid_port(const std::string& port)
{
    if (port.empty() || port.size() > 64) return false;
    return std::all_of(port.begin(), port.end(), [](unsigned char c) { return c > ' ' && c < 0x7F && c != ','; });
}

}  // namespace

std::string language_of_locale(const std::string& locale)
{
    const std::string code = locale.substr(0, locale.find_first_of("_.@"));
    return known_language(code) ? code : "en";
}

ParsedOptions parse_options(const std::vector<std::string>& arguments,
                            const std::function<std::optional<std::string>(const char*)>& environment)
{
    FlashOptions o;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment(name);
        if (value && !value->empty()) {  // the first one set decides, as for every program
            o.language = language_of_locale(*value);
            break;
        }
    }
    std::vector<bool> seen_row(ROW_COUNT, false), seen_pin(ROW_COUNT, false);
    bool seen_wait = false, seen_timeout = false, seen_language = false, seen_log = false, seen_serial = false,
         seen_record = false, seen_station_name = false;
    auto fail = [](std::string why) { return ParsedOptions{std::nullopt, std::move(why)}; };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        if (name == "-h") name = "--help";
        if (name == "-V") name = "--version";
        std::optional<std::string> inline_value;
        if (name.starts_with("--") && name.find('=') != std::string::npos) {
            inline_value = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        auto takes_value = [&](std::string& into) -> bool {
            if (inline_value) {
                into = *inline_value;
                return true;
            }
            if (i + 1 >= arguments.size()) return false;
            into = arguments[++i];
            return true;
        };
        auto flag = [&](bool& into) -> bool {
            into = true;
            return !inline_value;
        };

        const auto row =
            std::find_if(ROWS.begin(), ROWS.end(), [&](const RowInfo& r) { return r.option == name; }) - ROWS.begin();
        const std::size_t pin = pinned_row(name);
        std::string value;
        // "--ui=" with nothing after it leaves the option out, as a configuration file's empty
        // UI= gives it: a service names every option and leaves the unused ones empty.
        const bool left_out =
            inline_value && inline_value->empty() &&
            (row < ROW_COUNT || pin < ROW_COUNT || name == "--port" || name == "--record" || name == "--station-name");
        if (left_out) {
            if (pin < ROW_COUNT) {
                if (seen_pin[pin]) return fail(name + " is given twice");
                seen_pin[pin] = true;
            }
            if (row < ROW_COUNT) {
                if (seen_row[row]) return fail(name + " is given twice");
                seen_row[row] = true;
            }
        } else if (row < ROW_COUNT) {
            if (seen_row[row]) return fail(name + " is given twice");
            if (!takes_value(value) || value.empty()) return fail(name + " needs a file");
            seen_row[row] = true;
            o.files[row] = value;
        } else if (pin < ROW_COUNT) {
            if (seen_pin[pin]) return fail(name + " is given twice");
            seen_pin[pin] = true;
            if (!takes_value(value)) return fail(name + " needs a SHA-256: 64 hex digits");
            const auto digest = sha256_value(value);
            if (!digest) return fail(name + " needs a SHA-256: 64 hex digits, not '" + value + "'");
            o.pinned_sha256[pin] = *digest;
        } else if (name == "--wait" || name == "--reboot-timeout") {
            bool& seen = name == "--wait" ? seen_wait : seen_timeout;
            if (seen) return fail(name + " is given twice");
            seen = true;
            if (!takes_value(value)) return fail(name + " needs a number of seconds");
            const auto seconds = seconds_value(value);
            if (!seconds) return fail(name + " needs a number of seconds, not '" + value.append("'"));
            if (name == "--wait") {
                o.wait_seconds = *seconds;
            } else {
                if (*seconds < 1 || *seconds != std::floor(*seconds) || *seconds > 86400)
                    return fail("--reboot-timeout needs a whole number of seconds from 1, not '" + value + "'");
                o.reboot_timeout_seconds = static_cast<int>(*seconds);
            }
        } else if (name == "--log") {
            if (seen_log) return fail("--log is given twice");
            seen_log = true;
            if (!takes_value(value) || value.empty()) return fail("--log needs a file");
            o.log_file = value;
        } else if (name == "--port") {
            if (!takes_value(value) || value.empty()) return fail("--port needs a USB port path, such as 1-1 or 3-2.4");
            // "1-1,2-1" names several, so that one value of a configuration file can hold them all.
            for (std::size_t at = 0; at <= value.size();) {
                const std::size_t comma = std::min(value.find(',', at), value.size());
                const std::string port = value.substr(at, comma - at);
                if (!valid_port(port))
                    return fail("--port needs a USB port path, such as 1-1 or 3-2.4, not '" + port + "'");
                if (std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end())
                    return fail("port " + port + " is given twice");
                o.ports.push_back(port);
                at = comma + 1;
            }
        } else if (name == "--serial" || name == "--record" || name == "--station-name") {
            bool& seen = name == "--serial" ? seen_serial : name == "--record" ? seen_record : seen_station_name;
            if (seen) return fail(name + " is given twice");
            seen = true;
            if (!takes_value(value) || value.empty())
                return fail(name == "--serial"   ? "--serial needs a serial number"
                            : name == "--record" ? "--record needs a file"
                                                 : "--station-name needs a name");
            (name == "--serial" ? o.serial : name == "--record" ? o.record_file : o.station_name) = value;
        } else if (name == "--language") {
            if (seen_language) return fail("--language is given twice");
            seen_language = true;
            if (!takes_value(value)) return fail("--language needs a code: " + language_codes());
            if (!known_language(value)) return fail("unknown language '" + value + "'; one of: " + language_codes());
            o.language = value;
        } else if (name == "--list" || name == "--json" || name == "--verbose" || name == "--help" ||
                   name == "--version" || name == "--station" || name == "--continuous" || name == "--journal") {
            bool& into = name == "--list"         ? o.list
                         : name == "--json"       ? o.json
                         : name == "--verbose"    ? o.verbose
                         : name == "--help"       ? o.help
                         : name == "--station"    ? o.station
                         : name == "--continuous" ? o.continuous
                         : name == "--journal"    ? o.journal
                                                  : o.version;
            if (!flag(into)) return fail(name + " takes no value");
        } else if (name.starts_with("-") && name != "-") {
            return fail("unknown option '" + name + "'");
        } else {
            return fail("unexpected argument '" + name + "'; images are named with --main, --ui and --voice");
        }
    }
    if (o.help || o.version) return {o, {}};
    const bool any_file = std::any_of(o.files.begin(), o.files.end(), [](const auto& f) { return !f.empty(); });
    if (o.list && any_file) return fail("--list flashes nothing; it takes no image");
    if (o.list && (o.station || !o.ports.empty() || !o.serial.empty() || !o.record_file.empty() || o.journal))
        return fail("--list flashes nothing; it takes no --port, --serial, --station, --record or --journal");
    if (o.continuous && !o.station) return fail("--continuous is a way of running a --station");
    if (o.continuous && seen_wait) return fail("--continuous waits for units itself; it takes no --wait");
    if (o.station && !o.serial.empty())
        return fail("--serial chooses one device; --station flashes every one (choose them with --port)");
    if (!o.station && o.ports.size() > 1) return fail("several ports are flashed with --station");
    if (!o.station && !o.ports.empty() && !o.serial.empty())
        return fail("choose the device with --port or --serial, not both");
    if (!o.list && !any_file) return fail("no image to flash: name one with --main, --ui or --voice");
    for (std::size_t row = 0; row < ROW_COUNT; ++row)
        if (!o.pinned_sha256[row].empty() && o.files[row].empty())
            return fail(std::string(ROWS[row].option) + "-sha256 pins an image that " + std::string(ROWS[row].option) +
                        " does not name");
    return {o, {}};
}

std::string help_text()
{
    return R"(Usage: halvex-flash [OPTION]... [--main FILE] [--ui FILE] [--voice FILE]
  or:  halvex-flash --list
  or:  halvex-flash --station [--continuous] [--port PORT]... IMAGES...
Flashes firmware images into a Halvex device in HID IAP mode, the way the Halvex
Firmware Updater window does: the main, the UI and the voice firmware, in that
order, with the same frames, waits and status texts, waiting for the device to
reboot and come back between them. Connect the device in HID IAP mode first.

Images (at least one; every file named is read and checked before any device
is touched, and exactly the bytes read are flashed):
      --main FILE              the main firmware image
      --ui FILE                the UI firmware image
      --voice FILE             the voice firmware image
      --main-sha256 HEX, --ui-sha256 HEX, --voice-sha256 HEX
                               the SHA-256 that image must have (64 hex
                                 digits): any other file is refused before any
                                 device is touched

Device:
      --list                   list the HID devices seen, one a line: a mark ('*'
                                 for an HID IAP device, else '-'), the path,
                                 vendor:product in hex, the product string, the
                                 USB port and the serial number
      --port PORT              flash the device on USB port PORT (as --list shows
                                 it, such as 1-1 or 3-2.4), and follow it on that
                                 port only through every reboot; with --station,
                                 may be given again, or as a list: 1-1,2-1
      --serial SERIAL          flash the device with this serial number
      --wait SECONDS           wait up to SECONDS for an HID IAP device to appear
                                 before the first stage (default: do not wait)
      --reboot-timeout SECONDS  wait up to SECONDS for the device to come back
                                 after each reboot (default: 180)

With two or more HID IAP devices plugged in, choose one with --port or
--serial, or flash them all with --station: nothing is flashed on a guess.
One program at a time writes into a device: a device another program is
flashing is refused (exit 6).

Station (many devices at once, each followed on its own USB port):
      --station                flash every HID IAP device present, or those on the
                                 --port ports, in parallel; a summary line per
                                 device at the end
      --continuous             with --station: run until stopped, flashing each
                                 unit as it is plugged in; a port is flashed
                                 again only once its unit has been unplugged
      --record FILE            append one JSON line per unit to FILE when its
                                 update ends: times, port, serial, images with
                                 their SHA-256, each stage's outcome, the result;
                                 each line whole or not at all, FILE a regular
                                 file
      --journal                send each unit's start and record to the systemd
                                 journal as well, as entries with HALVEX_* fields
      --station-name NAME      the station the journal entries name (default:
                                 the host's name)

An empty value given with '=' (--ui=, --port=, --record=) leaves the option
out, as an empty KEY= of a service's configuration file does.

Output:
      --language CODE          status texts in CODE: )" +
           language_codes() + R"(
                                 (default: from LC_ALL, LC_MESSAGES or LANG, else en)
      --json                   one JSON object a line for each event (stage
                                 start, progress, status, stage end, run end)
                                 instead of text
      --verbose                show the trace on standard error as well
      --log FILE               append the trace to FILE as well (nothing is
                                 written to disk without it)
  -h, --help                   show this help and exit
  -V, --version                show the version and exit

The JSON events are described in /usr/share/doc/halvex-flash/json-events.md.

Ctrl-C, SIGTERM or SIGHUP before the first stage starts ends at once. Once the
update is running, reboot waits included, the first one is reported and the
update goes on; a second within 5 seconds abandons the update, which can leave
the device without working firmware. A continuous station stopped while no
unit is being flashed ends at once; while units are being flashed, the first
signal takes no new units and lets those finish.

While it flashes, halvex-flash asks the login manager to keep the machine from
sleeping.

Exit status:
  0    every stage completed
  1    a stage failed
  2    bad usage; a file that is missing, unreadable, not a regular file,
       empty or larger than 256 MiB; or two or more HID IAP devices and no
       --port, --serial or --station
  3    no HID IAP device found (within --wait)
  4    the device did not come back after a reboot
  5    the HID IAP device is there but this user may not open it: its udev rule
       is not installed or not yet applied
  6    the device is being flashed by another program (the message names it)
  7    a --record line could not be written: the record is incomplete (this
       stands in for 0, 1, 3, 4, 5 and 6)
  130  interrupted by Ctrl-C (SIGINT); 143 by SIGTERM; 129 by SIGHUP
With --station: 0 when every device completed, 1 when any failed, 3 when none
was found (a --continuous station, stopped, ends with 0 or 1).

Examples:
  halvex-flash --main main.bin
  halvex-flash --main main.bin --ui ui.bin --voice voice.bin
  halvex-flash --wait 600 --main main.bin --json
  halvex-flash --port 1-1 --main main.bin
  halvex-flash --station --main main.bin --ui ui.bin --record units.jsonl
  halvex-flash --station --continuous --port 1-1,2-1 --main main.bin
)";
}
