// halvex-flash --report: the files read, the report written in the form asked for, and the lines
// that were skipped named on standard error.
#include "cli/report/report_main.h"

#include "cli/report/line_report.h"

#include "engine/utf8_text.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

// A report is written whole, however slowly its reader takes it: it holds up no transfer.
bool put(int fd, const std::string& text, std::error_code* error = nullptr)
{
    return os::write_all(fd, text + "\n", error);
}

// A report that did not reach its reader (a full disk, a closed pipe) is no report: said where
// it can be, with the status of a report that could not be made.
int exit_code_of(Outcome outcome) { return outcome_info(outcome).exit_code; }

int not_written(const ReportRequest& to, const std::error_code& error)
{
    put(to.err_fd, "halvex-flash: " + cli_t("cli_report_not_written", {{"error", error.message()}}));
    return exit_code_of(Outcome::report_unreadable);
}

int make_report(const ReportRequest& options)
{
    const ReportRequest& to = options;
    ReportInput input;
    input.files = options.files;
    input.since = options.since;
    input.until = options.until;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& name = options.files[i];
        if (name == "-") {
            read_report_lines(std::cin, static_cast<int>(i), input);
            continue;
        }
        std::ifstream file(os::path_from_utf8(name), std::ios::binary);
        std::error_code error;
        if (file) {
            read_report_lines(file, static_cast<int>(i), input);
            if (!file.bad()) continue;
        }
        error = std::error_code(errno, std::generic_category());
        put(to.err_fd, "halvex-flash: " + cli_t(outcome_info(Outcome::report_unreadable).cli_key,
                                                {{"file", printable_text(name)}, {"error", error.message()}}));
        return exit_code_of(Outcome::report_unreadable);
    }
    finish_report_input(input);
    const LineReport report = make_line_report(input);
    const Outcome outcome = input.skipped > 0 ? Outcome::lines_skipped : Outcome::reported;
    const int code = exit_code_of(outcome);

    std::error_code error;
    if (options.json)
        return put(to.out_fd, line_report_json(report, input, code), &error) ? code : not_written(to, error);
    std::string text = options.csv ? line_report_csv(input) : line_report_text(report, input);
    if (text.ends_with("\n")) text.pop_back();
    if (!put(to.out_fd, text, &error)) return not_written(to, error);
    for (const auto& skipped : input.first_skipped)
        put(to.err_fd,
            "halvex-flash: " + cli_t("cli_report_skipped_line",
                                     {{"file", printable_text(input.files[static_cast<std::size_t>(skipped.file)])},
                                      {"line", skipped.line},
                                      {"why", skip_reason_text(skipped.why)}}));
    if (input.skipped > static_cast<long long>(input.first_skipped.size()))
        put(to.err_fd,
            "halvex-flash: " + cli_t("cli_report_skipped_more",
                                     {{"count", input.skipped - static_cast<long long>(input.first_skipped.size())}}));
    if (input.skipped > 0)
        put(to.err_fd, "halvex-flash: " + cli_t(outcome_info(outcome).cli_key, {{"count", input.skipped}}));
    return code;
}

}  // namespace

int report_main(const ReportRequest& request, ServiceInbox* signals)
{
    if (!signals) return make_report(request);
    // A read of a FIFO or a pipe may wait for ever and cannot be broken off: a stop signal ends
    // the program where it stands, with no report, as at any time before a flash begins.
    std::thread watcher([signals] {
        for (;;)
            for (const auto& message : signals->take(3600)) {
                if (message.kind == ServiceInbox::Message::Kind::signal)
                    std::_Exit(signal_exit_code(os::signal_number(message.signal)));
                return;  // the report's end
            }
    });
    const int code = make_report(request);
    ServiceInbox::Message ended;
    ended.kind = ServiceInbox::Message::Kind::unit_ended;  // no unit's: the one message here that is no signal
    signals->post(ended);
    watcher.join();
    return code;
}
