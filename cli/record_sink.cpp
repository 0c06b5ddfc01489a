/*
 * Turns finished units, line stops and ports set aside into JSON lines and appends each to the
 * record file. All of them pass through append, which keeps the loss counts, so a failed write is
 * told through the notice and does not stop the run.
 */
#include "cli/record_sink.h"

#include "cli/report.h"

#include "engine/utf8_text.h"
#include "os/platform.h"
#include "texts/texts.h"

#include <filesystem>
#include <utility>

RecordSink::RecordSink(std::string file, std::string station, Notice notice)
    : file(std::move(file)), station(std::move(station)), notice(std::move(notice))
{
}

std::optional<std::string> RecordSink::refused(const std::string& file)
{
    std::error_code ignored;
    const auto status = std::filesystem::status(os::path_from_utf8(file), ignored);
    // A missing file is accepted, since appending creates it. So is one whose status cannot be
    // read.
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return std::nullopt;
    return cli_t("cli_record_not_regular", {{"file", printable_text(file)}});
}

void RecordSink::unit_finished(UnitId, const UnitEnd& end) { append(unit_record_line(end.record)); }

void RecordSink::line_event(const LineEvent& event)
{
    if (event.kind == LineEvent::Kind::line_stop || event.kind == LineEvent::Kind::port_set_aside)
        append(line_record_line(event, station, lost_since_last));
}

void RecordSink::append(const std::string& line)
{
    std::error_code error;
    bool torn = false;
    if (os::append_whole_line(file, line, error, &torn)) {
        // Only the run of losses ends here; lost_in_all keeps the total.
        lost_since_last = 0;
        return;
    }
    lost_in_all++;
    lost_since_last++;
    std::string why = error.message();
    if (torn) why += "; " + cli_t("cli_record_torn");
    notice(cli_t("cli_record_failed", {{"file", printable_text(file)}, {"error", why}}));
}
