// The text of --help: the options by hand, the exit statuses from the outcome table.
#include "cli/options.h"

#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <string>

namespace {

// "  N    meaning", the meaning wrapped at 79 columns under itself.
std::string exit_status_lines()
{
    // The limit includes the margin of seven, so a row has room for 72 bytes of meaning. Lengths
    // are counted in bytes: a letter that UTF-8 writes in two bytes uses two of the 72, and its
    // row breaks a little early.
    constexpr std::size_t WIDTH = 79;
    // Serves twice: its length is the column where the meanings start, and its spaces open the
    // continuation rows, so changing the 7 moves both together.
    const std::string indent(7, ' ');
    std::string text;
    // Rows keep the order exit_statuses() gives. A status with an empty meaning never enters the
    // inner loop, where rows are added to the text, so its code would not appear at all.
    for (const auto& status : exit_statuses()) {
        std::string line = "  " + std::to_string(status.code);
        // Pads the code up to the margin: "  6" gains four spaces and "  130" gains two, and both
        // meanings start in the same column. resize() can also cut, so a code needs to stay within
        // four digits to keep a space before its meaning.
        line.resize(indent.size(), ' ');
        std::string_view rest = status.meaning;
        while (!rest.empty()) {
            std::size_t take = rest.size();
            // A remainder of exactly 72 bytes gives 7 + 72 = 79 and stays whole; 73 is the first
            // length that has to be broken.
            if (line.size() + take > WIDTH) {
                // Searches backwards for the last space at index 72 or before. A space at 72
                // itself will do, because it is not taken: the 72 bytes ahead of it fill the row
                // to 79. With 100 bytes left and spaces at 64, 70 and 75, the search gives 70, so
                // the row is 77 wide and 30 bytes remain. The line is 7 long at this point on
                // every turn, so the subtraction cannot wrap around.
                take = rest.rfind(' ', WIDTH - line.size());
                // No space within reach means a word longer than the row. It is kept whole and
                // runs past the limit to the next space, instead of being cut in the middle.
                if (take == std::string_view::npos || take == 0) take = rest.find(' ');
                // With no space anywhere, the rest is a single word and becomes the last row.
                // Without this step npos would reach remove_prefix(), which must not be given more
                // than the view holds.
                if (take == std::string_view::npos) take = rest.size();
            }
            line += rest.substr(0, take);
            text += line + "\n";
            // The row stopped short of its space, so the remainder opens with it. The loop after
            // this drops that space, or a run of them, or the next row would start too far right.
            // In the example above 30 bytes become 29, and the next row is 7 + 29 = 36 wide.
            rest.remove_prefix(take);
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            // Continuation rows get a blank margin, so the code shows once, and the line is back
            // at the 7 bytes that the width test counts on.
            line = indent;
        }
    }
    // Whenever there is a row, the text ends with a newline. The help relies on it: the paragraph
    // about --station is joined on directly and would otherwise continue the last row.
    return text;
}

}  // namespace

// Joins three blocks of literal text with two computed parts between them, the language codes and
// the exit status rows. The literal blocks are English whatever language is current; flash_main()
// asks for the help once the locale's language is set and before --language is applied. The text
// ends with a newline, which flash_main() takes off because Console::line() adds its own.
std::string help_text()
{
    // Defaults and the exit statuses quoted in the prose, such as 6 for a busy device or 9 for a
    // stopped line, are plain text here. Only the rows under "Exit status:" follow the outcome
    // table, so a number changed elsewhere has to be changed here too. In a raw literal line
    // breaks and quotation marks stand for themselves, but a closing parenthesis directly followed
    // by a double quote ends it. The language codes are inserted as they come, without wrapping.
    return R"(Usage: halvex-flash [OPTION]... [--main FILE] [--ui FILE] [--voice FILE]
  or:  halvex-flash --list
  or:  halvex-flash --station [--continuous] [--port PORT]... [--board PORT] IMAGES...
  or:  halvex-flash [OPTION]... --release FILE --trust KEYFILE...
  or:  halvex-flash --check-release FILE --trust KEYFILE...
  or:  halvex-flash --report FILE... [--since TIME] [--until TIME] [--json|--csv]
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

A signed release, in place of the images and their pins (a folder holding the
images, their manifest release.json and its minisign signature
release.json.minisig):
      --release FILE           flash the release whose manifest is FILE: its
                                 signature, then each image's size and SHA-256,
                                 are checked before any device is touched, and
                                 each unit's record names the release
      --trust KEYFILE          a minisign public key the release may be signed
                                 with; may be given again, or as a list:
                                 a.pub;b.pub. Nothing is trusted by default
      --check-release FILE     verify the release and say what it holds (its
                                 version, images, key name and id); flashes
                                 nothing (exit 0, or 2 when it does not verify)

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
      --retries N              try a stage again, N times at most for a unit,
                                 when it failed for a cause that may pass (no
                                 answer to the start, the device lost or a write
                                 failed mid-image, the device late back) and the
                                 unit is back on its port; only the failed stage
                                 is sent again (default: 0, never: a retried
                                 unit may hide a bad fixture)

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
      --station-name NAME      the station the journal entries, the records and
                                 the metrics name (default: the host's name)
      --metrics FILE           keep FILE, in the Prometheus text format, as a
                                 node exporter's textfile collector reads it:
                                 units by port, result and reason, first
                                 passes, retries, durations, bytes, units
                                 running; replaced whole at the start and at
                                 each unit
      --board [ADDRESS:]PORT   serve the web board, a live page of the station
                                 for the people who run the line, read-only,
                                 on PORT of 127.0.0.1 or of ADDRESS (0.0.0.0,
                                 [::1]; PORT 0: any free port); it says where;
                                 an address that cannot be bound exits 2
                                 before anything is flashed
      --port-name PORT=NAME    the name of the slot on PORT, on its tile of the
                                 board; may be given again, or as a list:
                                 '1-1=Slot 1;2-1=Slot 2'

The line's rules (with --station; each off unless asked for):
      --batch K                start a unit only while the units passed and
                                 those being flashed are fewer than K; once K
                                 have passed, say "Batch complete" and exit 0,
                                 whatever failed on the way
      --stop-after-failures N  once N units in a row across the station have
                                 failed (not one another program was flashing,
                                 nor one a signal abandoned), take no new
                                 units, let the running ones finish, then exit
                                 9; any pass starts the count again
      --set-aside-port M       set aside a port whose last M units failed: no
                                 unit on it is flashed until the station
                                 restarts; the other ports go on

The line's numbers, from the record files of one station or many (and from
journal exports, journalctl -o json):
      --report FILE...         units, first-pass and final yield, retests, the
                                 failures by reason, each port's units and
                                 durations, units per hour; '-' reads standard
                                 input; lines that are not records are named
                                 and skipped (exit 8)
      --since TIME, --until TIME  only the units that started within the span,
                                 TIME as RFC 3339: 2026-12-21T06:00:00Z
      --csv                    one row per unit instead, for a spreadsheet

An empty value given with '=' (--ui=, --port=, --record=, --board=) leaves the
option out, as an empty KEY= of a service's configuration file does.

Output:
      --language CODE          status texts in CODE: )" +
           language_codes() + R"(
                                 (default: from LC_ALL, LC_MESSAGES or LANG, else en)
      --json                   one JSON object a line for each event (stage
                                 start, progress, status, stage end, run end)
                                 instead of text; with --report, one object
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
signal takes no new units and lets those finish. A --report ends at once, with
no report.

While it flashes, halvex-flash asks the login manager to keep the machine from
sleeping.

Exit status:
)" + exit_status_lines() +
           R"(With --station: 0 when every device completed or a --batch was complete, 1
when any failed, 3 when none was found, 9 when the line stopped itself (a
--continuous station, stopped, ends with 0, 1 or 7).

Examples:
  halvex-flash --main main.bin
  halvex-flash --main main.bin --ui ui.bin --voice voice.bin
  halvex-flash --wait 600 --main main.bin --json
  halvex-flash --port 1-1 --main main.bin
  halvex-flash --station --main main.bin --ui ui.bin --record units.jsonl
  halvex-flash --station --continuous --port 1-1,2-1 --main main.bin
  halvex-flash --check-release 2.4.1/release.json --trust production.pub
  halvex-flash --station --release 2.4.1/release.json --trust production.pub
  halvex-flash --station --continuous --board 8470 --batch 50 --main main.bin
  halvex-flash --report /var/lib/halvex-station/units.jsonl --since 2026-12-21T06:00:00Z
)";
}
