// The command line through CLI11, which splits it into options and their values; what the values
// must be, and what goes with what, is checked here, in halvex-flash's own words.
#include "cli/options.h"

#include "cli/rows.h"

#include "texts/texts.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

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

// A port path as the system names it: printable, without spaces or commas.
bool valid_port(const std::string& port)
{
    if (port.empty() || port.size() > 64) return false;
    return std::all_of(port.begin(), port.end(), [](unsigned char c) { return c > ' ' && c < 0x7F && c != ','; });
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

std::string pin_option(std::size_t row) { return std::string(CLI_ROWS[row].option) + "-sha256"; }

// The options that take a value, and whether each may be given more than once.
struct ValueOption {
    std::string name;
    bool repeats = false;
    bool may_be_left_out = false;  // "--name=" with nothing after it leaves it out
};

std::vector<ValueOption> value_options()
{
    std::vector<ValueOption> options;
    for (std::size_t row = 0; row < ROW_COUNT; ++row) {
        options.push_back({std::string(CLI_ROWS[row].option), false, true});
        options.push_back({pin_option(row), false, true});
    }
    for (const char* name : {"--wait", "--reboot-timeout", "--log", "--serial", "--language"})
        options.push_back({name, false, false});
    options.push_back({"--port", true, true});
    for (const char* name : {"--record", "--station-name", "--retries", "--metrics"})
        options.push_back({name, false, true});
    for (const char* name : {"--since", "--until"}) options.push_back({name, false, false});
    return options;
}

constexpr std::array<const char*, 9> FLAGS = {"--list",    "--json",       "--verbose", "--help", "--version",
                                              "--station", "--continuous", "--journal", "--csv"};

constexpr int MAX_RETRIES = 100;

// Days since 1970-01-01 of a proleptic Gregorian date.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

ParsedOptions fail(std::string_view key, std::initializer_list<TextValue> values = {})
{
    return {std::nullopt, cli_t(key, values)};
}

}  // namespace

std::optional<std::chrono::sys_time<std::chrono::microseconds>> rfc3339_time(std::string_view text)
{
    // date-time = full-date "T" full-time; "t", "z" and a space for the "T" are allowed too.
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto at = [&](std::size_t i, std::string_view any) {
        return i < text.size() && any.find(text[i]) != any.npos;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at(4, "-") || !at(7, "-") || !at(10, "Tt ") ||
        !at(13, ":") || !at(16, ":"))
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t i = 19;
    long long nanoseconds = 0;
    if (at(i, ".")) {
        long long scale = 100000000;
        std::size_t start = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanoseconds += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
    }
    long long offset_minutes = 0;
    if (at(i, "Zz")) {
        ++i;
    } else if (at(i, "+-")) {
        const auto h = digits(i + 1, 2), m = digits(i + 4, 2);
        if (!h || !m || !at(i + 3, ":") || *h > 23 || *m > 59) return std::nullopt;
        offset_minutes = static_cast<long long>(*h * 60 + *m) * (text[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const long long seconds =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 + *hour * 3600LL +
        *minute * 60LL + std::min(*second, 59) - offset_minutes * 60;
    return std::chrono::sys_time<std::chrono::microseconds>(std::chrono::seconds(seconds) +
                                                            std::chrono::microseconds(nanoseconds / 1000));
}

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
    const std::vector<ValueOption> valued = value_options();
    const auto option_named = [&](const std::string& name) {
        return std::find_if(valued.begin(), valued.end(), [&](const ValueOption& v) { return v.name == name; });
    };
    const auto is_flag = [](const std::string& name) {
        return std::find(FLAGS.begin(), FLAGS.end(), name) != FLAGS.end() || name == "-h" || name == "-V";
    };

    // Two things CLI11 would take otherwise: "--ui=" with nothing after it leaves the option out, as
    // a configuration file's empty UI= gives it (a service names every option and leaves the unused
    // ones empty); and a flag given a value is a mistake, not "true" or "false".
    std::map<std::string, int> left_out;
    std::vector<std::string> rest;
    // --report takes the files that follow it, as many as there are ("-" is standard input).
    int reports = 0;
    bool taking_reports = false;
    for (const auto& argument : arguments) {
        if (taking_reports && (argument == "-" || !argument.starts_with("-"))) {
            o.report_files.push_back(argument);
            continue;
        }
        taking_reports = false;
        if (argument == "--report" || argument.starts_with("--report=")) {
            reports++;
            taking_reports = argument == "--report";
            if (!taking_reports) o.report_files.push_back(argument.substr(9));
            continue;
        }
        const auto equals = argument.find('=');
        if (argument.starts_with("--") && equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            const auto found = option_named(name);
            if (equals + 1 == argument.size() && found != valued.end() && found->may_be_left_out) {
                left_out[name]++;
                continue;
            }
            if (is_flag(name)) return fail("cli_usage_no_value", {{"option", name}});
        }
        rest.push_back(argument);
    }

    CLI::App app{"halvex-flash"};
    app.set_help_flag();
    app.allow_extras();
    std::map<std::string, std::pair<CLI::Option*, std::vector<std::string>>> values;
    for (const auto& option : valued) values[option.name] = {nullptr, {}};
    for (const auto& option : valued) {
        auto& [handle, into] = values[option.name];
        handle = app.add_option(option.name, into)
                     ->expected(0, 1)
                     ->allow_extra_args(false)
                     ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    std::map<std::string, CLI::Option*> flags;
    for (const char* name : FLAGS) {
        const std::string spelled = std::string(name) == "--help"      ? "-h,--help"
                                    : std::string(name) == "--version" ? "-V,--version"
                                                                       : std::string(name);
        flags[name] = app.add_flag(spelled);
    }
    std::vector<std::string> reversed(rest.rbegin(), rest.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError&) {
        return fail("cli_usage_unreadable");
    }
    if (const auto extra = app.remaining(); !extra.empty()) {
        if (extra.front().starts_with("-") && extra.front() != "-")
            return fail("cli_usage_unknown_option", {{"option", extra.front()}});
        return fail("cli_usage_unexpected", {{"argument", extra.front()}});
    }
    const auto given = [&](const std::string& name) { return values[name].first->count() + left_out[name]; };
    const auto has = [&](const char* flag) { return flags[flag]->count() > 0; };
    for (const auto& [name, flag] : flags)
        if (flag->count() > 1) return fail("cli_usage_twice", {{"option", name}});
    // Each value option's values, checked once it is known to be given once (or, for --port, as
    // often as it is given).
    for (const auto& option : valued) {
        const auto& [handle, given_values] = values[option.name];
        if (!option.repeats && given(option.name) > 1) return fail("cli_usage_twice", {{"option", option.name}});
        for (const auto& value : given_values) {
            if (!value.empty()) continue;
            if (option.name == "--wait" || option.name == "--reboot-timeout")
                return fail("cli_usage_needs_seconds", {{"option", option.name}});
            if (option.name == "--port") return fail("cli_usage_needs_port");
            if (option.name == "--serial") return fail("cli_usage_needs_serial");
            if (option.name == "--station-name") return fail("cli_usage_needs_name");
            if (option.name == "--language") return fail("cli_usage_needs_language", {{"codes", language_codes()}});
            if (option.name.ends_with("-sha256")) return fail("cli_usage_needs_sha256", {{"option", option.name}});
            return fail("cli_usage_needs_file", {{"option", option.name}});
        }
    }
    const auto one = [&](const std::string& name) -> std::optional<std::string> {
        const auto& given_values = values[name].second;
        if (given_values.empty()) return std::nullopt;
        return given_values.front();
    };
    for (std::size_t row = 0; row < ROW_COUNT; ++row) {
        if (const auto file = one(std::string(CLI_ROWS[row].option))) o.files[row] = *file;
        if (const auto pin = one(pin_option(row))) {
            const auto digest = sha256_value(*pin);
            if (!digest) return fail("cli_usage_bad_sha256", {{"option", pin_option(row)}, {"value", *pin}});
            o.pinned_sha256[row] = *digest;
        }
    }
    if (const auto wait = one("--wait")) {
        const auto seconds = seconds_value(*wait);
        if (!seconds) return fail("cli_usage_bad_seconds", {{"option", "--wait"}, {"value", *wait}});
        o.wait_seconds = *seconds;
    }
    if (const auto timeout = one("--reboot-timeout")) {
        const auto seconds = seconds_value(*timeout);
        if (!seconds) return fail("cli_usage_bad_seconds", {{"option", "--reboot-timeout"}, {"value", *timeout}});
        if (*seconds < 1 || *seconds != std::floor(*seconds) || *seconds > 86400)
            return fail("cli_usage_bad_timeout", {{"value", *timeout}});
        o.reboot_timeout_seconds = static_cast<int>(*seconds);
    }
    if (const auto log = one("--log")) o.log_file = *log;
    // "1-1,2-1" names several, so that one value of a configuration file can hold them all.
    for (const auto& value : values["--port"].second) {
        for (std::size_t at = 0; at <= value.size();) {
            const std::size_t comma = std::min(value.find(',', at), value.size());
            const std::string port = value.substr(at, comma - at);
            if (!valid_port(port)) return fail("cli_usage_bad_port", {{"value", port}});
            if (std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end())
                return fail("cli_usage_port_twice", {{"port", port}});
            o.ports.push_back(port);
            at = comma + 1;
        }
    }
    if (reports > 1) return fail("cli_usage_twice", {{"option", "--report"}});
    if (reports == 1 && (o.report_files.empty() ||
                         std::any_of(o.report_files.begin(), o.report_files.end(), [](auto& f) { return f.empty(); })))
        return fail("cli_usage_needs_file", {{"option", "--report"}});
    if (const auto retries = one("--retries")) {
        int value = -1;
        const auto [end, error] = std::from_chars(retries->data(), retries->data() + retries->size(), value);
        if (error != std::errc() || end != retries->data() + retries->size() || value < 0 || value > MAX_RETRIES)
            return fail("cli_usage_bad_retries", {{"value", *retries}, {"most", MAX_RETRIES}});
        o.retries = value;
    }
    if (const auto metrics = one("--metrics")) o.metrics_file = *metrics;
    for (const auto& [name, into] : {std::pair{"--since", &o.since}, std::pair{"--until", &o.until}}) {
        if (const auto value = one(name)) {
            *into = rfc3339_time(*value);
            if (!*into) return fail("cli_usage_bad_time", {{"option", name}, {"value", *value}});
        }
    }
    if (const auto serial = one("--serial")) o.serial = *serial;
    if (const auto record = one("--record")) o.record_file = *record;
    if (const auto name = one("--station-name")) o.station_name = *name;
    if (const auto language = one("--language")) {
        if (!known_language(*language))
            return fail("cli_usage_unknown_language", {{"value", *language}, {"codes", language_codes()}});
        o.language = *language;
    }
    o.list = has("--list");
    o.json = has("--json");
    o.verbose = has("--verbose");
    o.help = has("--help");
    o.version = has("--version");
    o.station = has("--station");
    o.continuous = has("--continuous");
    o.journal = has("--journal");
    o.csv = has("--csv");

    if (o.help || o.version) return {o, {}};
    const bool flashing_option = o.station || !o.ports.empty() || !o.serial.empty() || !o.record_file.empty() ||
                                 o.journal || !o.metrics_file.empty() || given("--retries") > 0 ||
                                 given("--wait") > 0 || given("--reboot-timeout") > 0 || !o.station_name.empty();
    const bool reporting = !o.report_files.empty();
    const bool any_image = std::any_of(o.files.begin(), o.files.end(), [](const auto& f) { return !f.empty(); });
    if (reporting && (o.list || any_image || flashing_option)) return fail("cli_usage_report_alone");
    if (!reporting && (o.csv || o.since || o.until)) return fail("cli_usage_report_only");
    if (o.csv && o.json) return fail("cli_usage_csv_or_json");
    if (o.since && o.until && *o.until <= *o.since) return fail("cli_usage_empty_span");
    if (reporting) return {o, {}};
    if (o.list && !o.metrics_file.empty()) return fail("cli_usage_list_alone");
    const bool any_file = std::any_of(o.files.begin(), o.files.end(), [](const auto& f) { return !f.empty(); });
    if (o.list && any_file) return fail("cli_usage_list_image");
    if (o.list && (o.station || !o.ports.empty() || !o.serial.empty() || !o.record_file.empty() || o.journal))
        return fail("cli_usage_list_alone");
    if (o.continuous && !o.station) return fail("cli_usage_continuous_station");
    if (o.continuous && given("--wait") > 0) return fail("cli_usage_continuous_wait");
    if (o.station && !o.serial.empty()) return fail("cli_usage_station_serial");
    if (!o.station && o.ports.size() > 1) return fail("cli_usage_several_ports");
    if (!o.station && !o.ports.empty() && !o.serial.empty()) return fail("cli_usage_port_and_serial");
    if (!o.list && !any_file) return fail("cli_usage_no_image");
    for (std::size_t row = 0; row < ROW_COUNT; ++row)
        if (!o.pinned_sha256[row].empty() && o.files[row].empty())
            return fail("cli_usage_pin_without_image",
                        {{"option", pin_option(row)}, {"image", std::string(CLI_ROWS[row].option)}});
    return {o, {}};
}
