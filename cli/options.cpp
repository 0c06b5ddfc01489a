// The command line through CLI11, which splits it and makes the checks it has: how often each option
// is given, flags without values, lists of ports, numbers within their ranges and languages among
// the codes. Its errors, and the checks it has not (what goes with what), are worded here in
// halvex-flash's 14 languages.
#include "cli/options.h"

#include "cli/board/board_address.h"
#include "cli/rows.h"

#include "texts/texts.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

namespace {

// A usage error in halvex-flash's words, thrown from within CLI11's checks.
struct Refusal {
    // Already worded through cli_t, so parse_options hands it back as it is.
    std::string message;
};

// Leaves a CLI11 check by exception. A message returned from the check would come out inside
// CLI11's own error, whereas a Refusal passes through app.parse() to its handler in parse_options.
[[noreturn]] void refuse(std::string_view key, std::initializer_list<TextValue> values = {})
{
    throw Refusal{cli_t(key, values)};
}

// The codes in the form CLI::IsMember takes for --language's check, read from LANGUAGES so that
// the two cannot differ.
std::vector<std::string> language_list()
{
    std::vector<std::string> codes;
    codes.reserve(LANGUAGES.size());
    for (const auto& l : LANGUAGES) codes.emplace_back(l.code);
    return codes;
}

// CLI11's check `check`, its failure worded by `word` with the value given.
CLI::Validator worded(const CLI::Validator& check, std::function<void(const std::string& value)> word)
{
    // The check and its wording are captured by value, as CLI11 keeps and runs the validator after
    // this function has returned.
    return CLI::Validator(
        [check, word = std::move(word)](std::string& value) {
            // A CLI11 validator takes its text by reference and may rewrite it. The copy keeps the
            // value as it was given, both for the refusal and for what is stored.
            std::string copy = value;
            if (!check(copy).empty()) word(value);
            // An empty string tells CLI11 that the value passed; a failed one has already left
            // through the exception that `word` throws.
            return std::string();
        },
        "");
}

// A check of our own, as CLI11 runs its own: `valid` or the refusal `word` makes.
CLI::Validator worded(std::function<bool(const std::string& value)> valid,
                      std::function<void(const std::string& value)> word)
{
    return CLI::Validator(
        [valid = std::move(valid), word = std::move(word)](std::string& value) {
            // `word` has to throw, as refuse() does: if it returned, the bad value would count as
            // passed.
            if (!valid(value)) word(value);
            return std::string();
        },
        "");
}

// A port path as the system names it: printable, without spaces or commas.
bool valid_port(const std::string& port)
{
    if (port.empty() || port.size() > 64) return false;
    // Read as unsigned char, bytes from 0x80 up stay positive and fail the upper bound. The comma
    // is barred because --port splits its value there.
    return std::all_of(port.begin(), port.end(), [](unsigned char c) { return c > ' ' && c < 0x7F && c != ','; });
}

// A SHA-256 as 64 hex digits, in lowercase; nothing when it is not one.
std::optional<std::string> sha256_value(const std::string& text)
{
    if (text.size() != 64) return {};
    std::string lower;
    for (const char c : text) {
        // isxdigit and tolower are defined only for unsigned char values and EOF, so a char that
        // may be negative is cast first.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// A number as halvex-flash takes it, plain decimal (a double also with a fraction and an
// exponent), finite and not below 0; nothing when `text` is not one.
template <typename Number>
std::optional<Number> number_of(const std::string& text)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, hence the comparison with the end:
    // "0x10" reads 0 and stops at the x, and "1.5" read as an int stops at the point. A leading
    // space or plus sign, an empty text and a number too large for the type all give an error. A
    // double can be read from "inf" or "nan", which isfinite turns away.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(static_cast<double>(value)) ||
        value < 0)
        return std::nullopt;
    return value;
}

// Registration, reading and the check for a pin without its image all get the name here, so they
// agree: the row with --ui has --ui-sha256.
std::string pin_option(std::size_t row) { return std::string(CLI_ROWS[row].option) + "-sha256"; }

// Also the default of ValueOption::most, which --retries relies on for its wording.
constexpr int MAX_RETRIES = 100;
// In seconds: 24 times 3600, one day.
constexpr int MAX_REBOOT_TIMEOUT = 86400;
constexpr int MAX_BATCH = 1000000;
// Bounds both --stop-after-failures and --set-aside-port.
constexpr int MAX_FAILURES_IN_A_ROW = 1000;
// Counted in bytes, so a letter that takes two bytes in UTF-8 uses up two of them.
constexpr std::size_t MAX_PORT_NAME_BYTES = 100;

// --port-name's PORT=NAME: a port as --port takes it, and a name of printable text (spaces and
// commas among it; ';' separates entries). Nothing when `text` is not one.
std::optional<std::pair<std::string, std::string>> port_name_of(const std::string& text)
{
    // The first '=' ends the port, so a name may hold more of them: "1-1=A=B" gives port "1-1" the
    // name "A=B".
    const auto equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    std::string port = text.substr(0, equals), name = text.substr(equals + 1);
    // Only control characters are refused. Bytes above 0x7F pass, which lets UTF-8 names through,
    // and it takes the unsigned char for them to compare as larger than a space.
    const bool printable = std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= ' ' && c != 0x7F; });
    if (!valid_port(port) || name.empty() || name.size() > MAX_PORT_NAME_BYTES || !printable) return std::nullopt;
    return std::pair{std::move(port), std::move(name)};
}

// The options that only a station takes: the web board and the line's rules.
constexpr std::array<const char*, 5> STATION_ONLY = {"--board", "--port-name", "--batch", "--stop-after-failures",
                                                     "--set-aside-port"};

// An option that takes a value: its words when the value is left out, whether it may be given more
// than once, and whether "--name=" with nothing after it leaves it out, as a configuration file's
// empty UI= gives it (a service names every option and leaves the unused ones empty).
struct ValueOption {
    // The long spelling with its dashes, which is also the key in parse_options' maps.
    std::string name;
    std::string_view needs_key;  // the refusal of a value left empty; {option} is its name, {most} its largest
    // Chooses between CLI11 taking all values and throwing at the second, and decides whether
    // `separator` is used at all.
    bool repeats = false;
    // When false, "--name=" goes on to CLI11 and ends as an empty value, refused with needs_key.
    bool may_be_left_out = false;
    // Run on each value by itself, after a repeating option's value has been split: "1-1,2-1" is
    // checked as two ports. When several are listed, the first that fails words the refusal.
    std::vector<CLI::Validator> checks = {};
    char separator = ',';  // a repeating option's: one value may name several
    // Used only to fill {most} when the value is empty. The limit itself is enforced in `checks`,
    // so a change to one needs the same change in the other.
    int most = MAX_RETRIES;
};

// A whole number from 1 to `most`, refused in `key`'s words.
ValueOption count_option(const std::string& name, std::string_view key, int most)
{
    // Captures by value, since the lambda lives on in the validators. `key` is a view and must
    // point to text that outlasts them, as the literals passed here do.
    const auto bad = [key, most](const std::string& v) { refuse(key, {{"value", v}, {"most", most}}); };
    return {name,
            key,
            false,
            true,
            {worded(CLI::Range(1, most), bad),
             worded([](const std::string& v) { return number_of<int>(v).has_value(); }, bad)},
            ',',
            most};
}

// The table that parse_options registers with CLI11 and then reads by name; a name asked for there
// must have its entry here. Its order shows in the messages: when several options lack their
// values, the earliest in the table is the one reported.
std::vector<ValueOption> value_options()
{
    std::vector<ValueOption> options;
    // Each image row brings two options, the image file and the SHA-256 pinned for it.
    for (std::size_t row = 0; row < ROW_COUNT; ++row) {
        options.push_back({std::string(CLI_ROWS[row].option), "cli_usage_needs_file", false, true});
        const std::string pin = pin_option(row);
        options.push_back({pin,
                           "cli_usage_needs_sha256",
                           false,
                           true,
                           {worded([](const std::string& v) { return sha256_value(v).has_value(); },
                                   [pin](const std::string& v) {
                                       refuse("cli_usage_bad_sha256", {{"option", pin}, {"value", v}});
                                   })}});
    }
    // Makes a check for a count of seconds that may have a fraction, such as 2.5, with the
    // option's name kept for the refusal.
    const auto seconds = [](const std::string& name) {
        return worded([](const std::string& v) { return number_of<double>(v).has_value(); },
                      [name](const std::string& v) {
                          refuse("cli_usage_bad_seconds", {{"option", name}, {"value", v}});
                      });
    };
    const auto bad_timeout = [](const std::string& v) { refuse("cli_usage_bad_timeout", {{"value", v}}); };
    options.push_back({"--wait", "cli_usage_needs_seconds", false, false, {seconds("--wait")}});
    // The checks go from general to narrow: "abc" is refused as no number of seconds, while "0",
    // "90.5" and "86401" are such numbers and are refused as timeouts. The last check guarantees
    // that the value can be read as an int later.
    options.push_back({"--reboot-timeout",
                       "cli_usage_needs_seconds",
                       false,
                       false,
                       {seconds("--reboot-timeout"), worded(CLI::Range(1, MAX_REBOOT_TIMEOUT), bad_timeout),
                        worded([](const std::string& v) { return number_of<int>(v).has_value(); }, bad_timeout)}});
    options.push_back({"--log", "cli_usage_needs_file"});
    options.push_back({"--serial", "cli_usage_needs_serial"});
    // The code must match an entry of LANGUAGES exactly, and the refusal lists the codes there
    // are.
    options.push_back({"--language",
                       "cli_usage_needs_language",
                       false,
                       false,
                       {worded(CLI::IsMember(language_list()), [](const std::string& v) {
                           refuse("cli_usage_unknown_language", {{"value", v}, {"codes", language_codes()}});
                       })}});
    options.push_back({"--port", "cli_usage_needs_port", true, true, {worded(valid_port, [](const std::string& v) {
                           refuse("cli_usage_bad_port", {{"value", v}});
                       })}});
    options.push_back({"--record", "cli_usage_needs_file", false, true});
    options.push_back({"--station-name", "cli_usage_needs_name", false, true});
    const auto bad_retries = [](const std::string& v) {
        refuse("cli_usage_bad_retries", {{"value", v}, {"most", MAX_RETRIES}});
    };
    // Not made by count_option, whose range starts at 1: zero retries is a valid choice.
    options.push_back({"--retries",
                       "cli_usage_bad_retries",
                       false,
                       true,
                       {worded(CLI::Range(0, MAX_RETRIES), bad_retries),
                        worded([](const std::string& v) { return number_of<int>(v).has_value(); }, bad_retries)}});
    options.push_back({"--metrics", "cli_usage_needs_file", false, true});
    options.push_back({"--board",
                       "cli_usage_bad_board",
                       false,
                       true,
                       {worded([](const std::string& v) { return parse_board_address(v).has_value(); },
                               [](const std::string& v) {
                                   refuse("cli_usage_bad_board", {{"value", v}});
                               })}});
    // "1-1=Slot 1;2-1=Slot 2": a configuration file's one value names every slot, a name may hold commas.
    options.push_back({"--port-name",
                       "cli_usage_bad_port_name",
                       true,
                       true,
                       {worded([](const std::string& v) { return port_name_of(v).has_value(); },
                               [](const std::string& v) {
                                   refuse("cli_usage_bad_port_name", {{"value", v}});
                               })},
                       ';'});
    options.push_back(count_option("--batch", "cli_usage_bad_batch", MAX_BATCH));
    options.push_back(count_option("--stop-after-failures", "cli_usage_bad_stop_after", MAX_FAILURES_IN_A_ROW));
    options.push_back(count_option("--set-aside-port", "cli_usage_bad_set_aside", MAX_FAILURES_IN_A_ROW));
    // Both names are literals, so the pointer each check captures stays valid after the loop.
    for (const char* name : {"--since", "--until"})
        options.push_back({name,
                           "cli_usage_bad_time",
                           false,
                           false,
                           {worded([](const std::string& v) { return rfc3339_time(v).has_value(); },
                                   [name](const std::string& v) {
                                       refuse("cli_usage_bad_time", {{"option", name}, {"value", v}});
                                   })}});
    options.push_back({"--release", "cli_usage_needs_file", false, true});
    // "a.pub;b.pub": a service's TRUST= names several keys in one value.
    options.push_back({"--trust", "cli_usage_needs_file", true, true, {}, ';'});
    // Unlike --release it may not be left out: "--check-release=" is refused for want of a file.
    options.push_back({"--check-release", "cli_usage_needs_file"});
    return options;
}

// Each name becomes a key of parse_options' `flags`. A flag that is read there but absent here
// would find a null pointer in the map.
constexpr std::array<const char*, 9> FLAGS = {"--list",    "--json",       "--verbose", "--help", "--version",
                                              "--station", "--continuous", "--journal", "--csv"};

// Adds the short forms for CLI11 only. The long name remains the key, so "-h -h" is reported as
// --help given twice.
std::string flag_spelling(std::string_view flag)
{
    if (flag == "--help") return "-h,--help";
    if (flag == "--version") return "-V,--version";
    return std::string(flag);
}

// The checks CLI11 has not: what goes with what.
std::optional<std::string> combination_refused(const FlashOptions& o, const std::function<bool(const char*)>& given)
{
    const auto fail = [](std::string_view key, std::initializer_list<TextValue> values = {}) {
        return std::optional<std::string>(cli_t(key, values));
    };
    // Help and version are exempt from these rules, but a mistake found earlier in parse_options
    // is still refused.
    if (o.help || o.version) return std::nullopt;
    const bool station_option =
        std::any_of(STATION_ONLY.begin(), STATION_ONLY.end(), [&](const char* name) { return given(name); });
    // Marks a command line that means to flash, for the modes that do not. --retries, --wait and
    // --reboot-timeout are asked through `given`, so that "--retries 0" counts too.
    const bool flashing_option = o.station || !o.ports.empty() || !o.serial.empty() || !o.record_file.empty() ||
                                 o.journal || !o.metrics_file.empty() || given("--retries") || given("--wait") ||
                                 given("--reboot-timeout") || !o.station_name.empty() || station_option;
    const bool reporting = !o.report_files.empty();
    const bool any_image = std::any_of(o.files.begin(), o.files.end(), [](const auto& f) { return !f.empty(); });
    const bool any_pin =
        std::any_of(o.pinned_sha256.begin(), o.pinned_sha256.end(), [](const auto& p) { return !p.empty(); });
    const bool releasing = !o.release.empty();
    const bool checking = !o.check_release.empty();
    const bool trusting = !o.trusted_keys.empty();
    if (reporting && (o.list || any_image || flashing_option || releasing || checking || trusting))
        return fail("cli_usage_report_alone");
    if (!reporting && (o.csv || o.since || o.until)) return fail("cli_usage_report_only");
    if (o.csv && o.json) return fail("cli_usage_csv_or_json");
    // Equal times are refused as well, since nothing lies between them.
    if (o.since && o.until && *o.until <= *o.since) return fail("cli_usage_empty_span");
    // A report needs no image, and the rules below would refuse it for having none.
    if (reporting) return std::nullopt;
    if (checking && (o.list || any_image || any_pin || releasing || flashing_option))
        return fail("cli_usage_check_release_alone");
    // By now --release and --check-release cannot both be given, so naming one of them is enough.
    if ((releasing || checking) && !trusting)
        return fail("cli_usage_release_needs_trust", {{"option", releasing ? "--release" : "--check-release"}});
    if (trusting && !releasing && !checking) return fail("cli_usage_trust_without_release");
    // Checking a release flashes nothing, so the demand for an image further down must not be
    // reached.
    if (checking) return std::nullopt;
    if (o.list && (any_image || releasing)) return fail("cli_usage_list_image");
    if (o.list && (o.station || !o.ports.empty() || !o.serial.empty() || !o.record_file.empty() || o.journal ||
                   !o.metrics_file.empty()))
        return fail("cli_usage_list_alone");
    if (o.continuous && !o.station) return fail("cli_usage_continuous_station");
    // Names the first such option in STATION_ONLY's order, not in the order typed.
    for (const char* name : STATION_ONLY)
        if (given(name) && !o.station) return fail("cli_usage_station_only", {{"option", name}});
    if (o.continuous && given("--wait")) return fail("cli_usage_continuous_wait");
    if (o.station && !o.serial.empty()) return fail("cli_usage_station_serial");
    // Without --station one run takes one device: a single port or a serial number, not both.
    if (!o.station && o.ports.size() > 1) return fail("cli_usage_several_ports");
    if (!o.station && !o.ports.empty() && !o.serial.empty()) return fail("cli_usage_port_and_serial");
    if (releasing && (any_image || any_pin)) return fail("cli_usage_release_and_images");
    // Listing devices is the one remaining mode that needs neither an image nor a release.
    if (!o.list && !any_image && !releasing) return fail("cli_usage_no_image");
    // A pin is compared by row with its own image, so a pin for one row is refused even when
    // another row has a file. With --list, images are already refused, so a pin ends here too.
    for (std::size_t row = 0; row < ROW_COUNT; ++row)
        if (!o.pinned_sha256[row].empty() && o.files[row].empty())
            return fail("cli_usage_pin_without_image",
                        {{"option", pin_option(row)}, {"image", std::string(CLI_ROWS[row].option)}});
    return std::nullopt;
}

}  // namespace

// Cuts the locale at its territory, encoding or modifier: "de_DE.UTF-8" is looked up as "de". The
// comparison is exact, and what LANGUAGES does not have, such as "C" or an empty text, becomes
// "en".
std::string language_of_locale(const std::string& locale)
{
    const std::string code = locale.substr(0, locale.find_first_of("_.@"));
    const bool known = std::any_of(LANGUAGES.begin(), LANGUAGES.end(), [&](const auto& l) { return l.code == code; });
    return known ? code : "en";
}

// The variables are asked in POSIX order of precedence, and an empty one counts as not set. With
// LC_ALL=C and LANG=de_DE.UTF-8 the answer is "en": LC_ALL decides, even though its locale names
// no language.
std::string language_of_environment(const std::function<std::optional<std::string>(const char*)>& environment)
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const auto value = environment(name); value && !value->empty())  // the first one set decides
            return language_of_locale(*value);
    return "en";
}

// Works in stages: a first pass over the arguments for what CLI11 would read differently, CLI11's
// parse with the checks attached, then missing and doubled values, conversion into FlashOptions,
// and at last the rules on combinations. Each stage relies on the ones before it. The first
// mistake ends the work with no options and a worded message.
ParsedOptions parse_options(const std::vector<std::string>& arguments,
                            const std::function<std::optional<std::string>(const char*)>& environment)
{
    FlashOptions o;
    // Set first as the default; a --language on the command line replaces it further down.
    o.language = language_of_environment(environment);
    const std::vector<ValueOption> valued = value_options();
    const auto option_named = [&](const std::string& name) {
        return std::find_if(valued.begin(), valued.end(), [&](const ValueOption& v) { return v.name == name; });
    };

    // "--ui=" with nothing after it leaves the option out (counted, so that it can be given twice);
    // --report takes the files that follow it, as many as there are ("-" is standard input).
    std::map<std::string, int> left_out;
    std::vector<std::string> rest;
    int reports = 0;
    bool taking_reports = false;
    // CLI11 passes over an empty part of a list ("1-1,,2-1"), which is a mistake in the list.
    const auto empty_part = [](std::string_view list, char delimiter = ',') {
        // A separator at the start, at the end or doubled leaves an empty part. An empty text has
        // none by this test, so "--port=" passes and is then treated as left out.
        return list.starts_with(delimiter) || list.ends_with(delimiter) ||
               list.find(std::string{delimiter, delimiter}) != std::string_view::npos;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Covers both spellings, "--port 1-1,,2-1" and "--port=1-1,,2-1"; 7 is the length of
        // "--port=".
        const bool port_list = (argument == "--port" && i + 1 < arguments.size() && empty_part(arguments[i + 1])) ||
                               (argument.starts_with("--port=") && empty_part(argument.substr(7)));
        if (port_list) return {std::nullopt, cli_t("cli_usage_bad_port", {{"value", ""}})};
        // Stays empty for other arguments, and an empty text has no empty part, so they pass the
        // test that follows.
        const std::string trust_list = argument == "--trust" && i + 1 < arguments.size() ? arguments[i + 1]
                                       : argument.starts_with("--trust=")                ? argument.substr(8)
                                                                                         : std::string();
        if (empty_part(trust_list, ';')) return {std::nullopt, cli_t("cli_usage_bad_trust", {{"value", trust_list}})};
        // A lone "-" is a file here, while anything else that starts with a dash ends the list and
        // is handled as an option below.
        if (taking_reports && (argument == "-" || !argument.starts_with("-"))) {
            o.report_files.push_back(argument);
            continue;
        }
        taking_reports = false;
        if (argument == "--report" || argument.starts_with("--report=")) {
            reports++;
            // Only the spelling with a space takes several files; "--report=a" takes that one.
            // "--report=" stores an empty name, which is refused after the parse.
            taking_reports = argument == "--report";
            if (!taking_reports) o.report_files.push_back(argument.substr(9));
            continue;
        }
        // The whole text before the last '=' must be an option's name. "--port-name=1-1=" gives
        // "--port-name=1-1", which is none, so it goes on to CLI11 and fails the check for an
        // empty name.
        if (argument.starts_with("--") && argument.ends_with("=")) {
            const std::string name = argument.substr(0, argument.size() - 1);
            if (const auto found = option_named(name); found != valued.end() && found->may_be_left_out) {
                left_out[name]++;
                continue;
            }
        }
        rest.push_back(argument);
    }

    CLI::App app{"halvex-flash"};
    // Called without a name, this removes CLI11's built-in help flag, which would clash with the
    // --help from FLAGS.
    app.set_help_flag();
    // Unknown arguments are collected for app.remaining() instead of thrown, so that they can be
    // worded here.
    app.allow_extras();
    // CLI11 writes into the vectors held here by reference. A map's entries do not move, so the
    // references last through the parse.
    std::map<std::string, std::pair<CLI::Option*, std::vector<std::string>>> values;
    for (const auto& option : valued) values[option.name] = {nullptr, {}};
    for (const auto& option : valued) {
        auto& [handle, into] = values[option.name];
        // With 0 as the least number of values, a bare "--log" is accepted and leaves an empty
        // string, to be refused later in our own words. Without allow_extra_args(false), an option
        // bound to a vector could take the arguments after its value as well.
        handle = app.add_option(option.name, into)->expected(0, 1)->allow_extra_args(false);
        handle->multi_option_policy(option.repeats ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::Throw);
        if (option.repeats)
            handle->delimiter(option.separator);  // "1-1,2-1": one value of a configuration file names several
        for (const auto& check : option.checks) handle->check(check);
    }
    std::map<std::string, CLI::Option*> flags;
    // The override is disabled so that "--json=false" is an error rather than a way to switch a
    // flag off.
    for (const char* name : FLAGS)
        flags[name] = app.add_flag(flag_spelling(name))
                          ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
                          ->disable_flag_override();
    // Adds the empty "--name=" forms that CLI11 never saw, so "--ui= --ui=a.bin" counts as two.
    const auto given = [&](const std::string& name) { return values[name].first->count() + left_out[name]; };
    std::vector<std::string> reversed(rest.rbegin(), rest.rend());  // CLI11 takes them last first
    // ArgumentMismatch is itself a ParseError, so its handler must come before the general one.
    try {
        app.parse(reversed);
    } catch (const Refusal& refusal) {
        return {std::nullopt, refusal.message};
    } catch (const CLI::ArgumentMismatch&) {
        // Given twice, or a flag given a value.
        for (const auto& [name, flag] : flags)
            if (flag->count() > 1) return {std::nullopt, cli_t("cli_usage_twice", {{"option", name}})};
        for (const auto& option : valued)
            if (given(option.name) > 1) return {std::nullopt, cli_t("cli_usage_twice", {{"option", option.name}})};
        for (const auto& argument : rest)
            if (const auto equals = argument.find('=');
                equals != std::string::npos && flags.contains(argument.substr(0, equals)))
                return {std::nullopt, cli_t("cli_usage_no_value", {{"option", argument.substr(0, equals)}})};
        return {std::nullopt, cli_t("cli_usage_unreadable")};
    } catch (const CLI::ParseError&) {
        return {std::nullopt, cli_t("cli_usage_unreadable")};
    }
    // Only the first leftover is named. One with a leading dash is called an unknown option; a
    // bare word, or "-" outside --report, is an unexpected argument.
    if (const auto extra = app.remaining(); !extra.empty()) {
        if (extra.front().starts_with("-") && extra.front() != "-")
            return {std::nullopt, cli_t("cli_usage_unknown_option", {{"option", extra.front()}})};
        return {std::nullopt, cli_t("cli_usage_unexpected", {{"argument", extra.front()}})};
    }
    // Catches the repeats that CLI11 could not see, where one of the two was left out with
    // "--name=". Refusing empty values here also lets the conversions below dereference their
    // results without a test.
    for (const auto& option : valued) {
        if (!option.repeats && given(option.name) > 1)
            return {std::nullopt, cli_t("cli_usage_twice", {{"option", option.name}})};
        for (const auto& value : values[option.name].second)
            if (value.empty())
                return {std::nullopt, cli_t(option.needs_key, {{"option", option.name},
                                                               {"codes", language_codes()},
                                                               {"value", ""},
                                                               {"most", option.most}})};
    }
    // Nothing when the option was absent or left out, in which case the field in FlashOptions
    // keeps its default.
    const auto one = [&](const std::string& name) -> std::optional<std::string> {
        const auto& given_values = values[name].second;
        if (given_values.empty()) return std::nullopt;
        return given_values.front();
    };
    for (std::size_t row = 0; row < ROW_COUNT; ++row) {
        if (const auto file = one(std::string(CLI_ROWS[row].option))) o.files[row] = *file;
        // Converted a second time because the check only tested the value: this call yields the
        // lowercase form that is stored.
        if (const auto pin = one(pin_option(row))) o.pinned_sha256[row] = *sha256_value(*pin);
    }
    if (const auto wait = one("--wait")) o.wait_seconds = *number_of<double>(*wait);
    if (const auto timeout = one("--reboot-timeout")) o.reboot_timeout_seconds = *number_of<int>(*timeout);
    if (const auto log = one("--log")) o.log_file = *log;
    // Compared over the whole list, so "--port 1-1,1-1" and "--port 1-1 --port 1-1" are refused
    // alike.
    for (const auto& port : values["--port"].second) {
        if (std::find(o.ports.begin(), o.ports.end(), port) != o.ports.end())
            return {std::nullopt, cli_t("cli_usage_port_twice", {{"port", port}})};
        o.ports.push_back(port);
    }
    // --report never reaches CLI11, so its repeats and missing files are checked by hand.
    if (reports > 1) return {std::nullopt, cli_t("cli_usage_twice", {{"option", "--report"}})};
    if (reports == 1 && (o.report_files.empty() ||
                         std::any_of(o.report_files.begin(), o.report_files.end(), [](auto& f) { return f.empty(); })))
        return {std::nullopt, cli_t("cli_usage_needs_file", {{"option", "--report"}})};
    if (const auto retries = one("--retries")) o.retries = *number_of<int>(*retries);
    if (const auto metrics = one("--metrics")) o.metrics_file = *metrics;
    if (const auto since = one("--since")) o.since = rfc3339_time(*since);
    if (const auto until = one("--until")) o.until = rfc3339_time(*until);
    if (const auto serial = one("--serial")) o.serial = *serial;
    if (const auto record = one("--record")) o.record_file = *record;
    if (const auto name = one("--station-name")) o.station_name = *name;
    if (const auto language = one("--language")) o.language = *language;
    if (const auto release = one("--release")) o.release = *release;
    if (const auto check = one("--check-release")) o.check_release = *check;
    o.trusted_keys = values["--trust"].second;
    if (const auto board = one("--board")) o.board = *board;
    for (const auto& entry : values["--port-name"].second) {
        // The check has accepted each entry, so the result is there. A port named twice is refused
        // even when both names are the same.
        auto named = *port_name_of(entry);
        for (const auto& [port, name] : o.port_names)
            if (port == named.first) return {std::nullopt, cli_t("cli_usage_port_named_twice", {{"port", port}})};
        o.port_names.push_back(std::move(named));
    }
    if (const auto batch = one("--batch")) o.batch = *number_of<int>(*batch);
    if (const auto stop = one("--stop-after-failures")) o.stop_after_failures = *number_of<int>(*stop);
    if (const auto aside = one("--set-aside-port")) o.set_aside_after = *number_of<int>(*aside);
    const auto has = [&](const char* flag) { return flags[flag]->count() > 0; };
    o.list = has("--list");
    o.json = has("--json");
    o.verbose = has("--verbose");
    o.help = has("--help");
    o.version = has("--version");
    o.station = has("--station");
    o.continuous = has("--continuous");
    o.journal = has("--journal");
    o.csv = has("--csv");
    // Comes last, as the rules read the finished options.
    if (const auto refused = combination_refused(o, [&](const char* name) { return given(name) > 0; }))
        return {std::nullopt, *refused};
    return {o, {}};
}
