/*
 * A single forward pass over one line of JSON checks its grammar and copies out the few values a
 * report needs. record_fields() runs a recursive-descent scanner whose methods share one position
 * in the text, each starting at its construct's first character and leaving the position just past
 * it. Where a value goes is decided by its key before the value is scanned, so all else is checked
 * without being stored. A false from any step ends the whole scan, and the half-filled fields are
 * then dropped.
 */
#include "cli/report/record_fields.h"

#include "engine/utf8_text.h"

#include <utf8.h>

#include <iterator>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// Bounds the recursion of value(), object() and array(), so a line of brackets cannot exhaust the
// stack. The outermost container counts as 1: 64 nested arrays pass, the 65th refuses the line.
constexpr int MAX_DEPTH = 64;

// Shifts `into` up by one hex digit and adds `c`, so the caller starts it at zero: 4, then 'f',
// gives 4 * 16 + 15 = 79. It is left as it was when `c` is no hex digit.
bool hex_value(char c, unsigned& into)
{
    if (c >= '0' && c <= '9')
        into = into * 16 + static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
        into = into * 16 + static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        into = into * 16 + static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// Where a top-level field's value goes: a text, a whole number, the fields of the release object,
// or nowhere.
struct Target {
    // At most one of the three is set. With none set the value is still checked, but not kept.
    std::optional<std::string>* text = nullptr;
    std::optional<long long>* number = nullptr;
    bool release = false;
};

class Scanner {
public:
    Scanner(std::string_view text, RecordFields& into) : s(text), into(into) {}

    bool document()
    {
        // Space may surround the value, but anything else after it refuses the line: "{} {}" fails
        // here. An empty line fails in value().
        skip_space();
        if (!value(0, true)) return false;
        skip_space();
        return i == s.size();
    }

private:
    void skip_space()
    {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    bool literal(std::string_view word)
    {
        // Only the word itself is compared. In "truex" the x is left over, and the caller refuses
        // it where it expects a comma, a bracket or the end.
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }

    // A string, from its opening quote; its text into `out` when one is given.
    bool string(std::string* out)
    {
        ++i;  // the quote
        while (i < s.size()) {
            // A run of plain ASCII at once: what most of a record's text is.
            const std::size_t run = i;
            while (i < s.size()) {
                const auto c = static_cast<unsigned char>(s[i]);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++i;
            }
            // The run goes out before the character that ended it is looked at, which keeps the
            // text in order.
            if (out && i > run) out->append(s.substr(run, i - run));
            if (i >= s.size()) break;
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '"') {
                ++i;
                return true;
            }
            if (c < 0x20) return false;  // a control character must be escaped
            if (c == '\\') {
                if (!escape(out)) return false;
                continue;
            }
            // Bytes beyond ASCII are copied as they stand once they decode; malformed UTF-8
            // refuses the whole line, even in a string nobody keeps.
            const CodePoint point = decode_utf8(s, i);
            if (!point.valid) return false;
            if (out) out->append(s.substr(i, point.length));
            i += point.length;
        }
        // The text ended before the closing quote, as in a line cut off halfway.
        return false;
    }

    // Starts on the backslash and ends past the whole escape, with nothing appended when it is
    // refused.
    bool escape(std::string* out)
    {
        if (i + 1 >= s.size()) return false;
        const char kind = s[i + 1];
        i += 2;
        char plain = 0;
        switch (kind) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                unsigned unit = 0;
                if (!four_hex(unit)) return false;
                char32_t c = unit;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    unsigned low = 0;
                    if (s.substr(i, 2) != "\\u") return false;
                    i += 2;
                    if (!four_hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    c = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) utf8::append(c, std::back_inserter(*out));
                return true;
            }
            default:
                return false;
        }
        if (out) *out += plain;
        return true;
    }

    // Exactly four digits, added to a value that must come in as zero: "00e9" gives 233.
    bool four_hex(unsigned& into_value)
    {
        if (i + 4 > s.size()) return false;
        for (int k = 0; k < 4; ++k)
            if (!hex_value(s[i++], into_value)) return false;
        return true;
    }

    // At least one digit must be there, which is what refuses "-", "1." and "1e".
    bool digits()
    {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    }

    // value() has already seen a minus or a digit at the position, so the first read is within the
    // text.
    bool number(std::optional<long long>* out)
    {
        const std::size_t from = i;
        bool whole = true;
        if (s[i] == '-') ++i;
        // A leading zero stands alone: of "012" only the 0 is taken, and the caller then refuses
        // the 1.
        if (i < s.size() && s[i] == '0') {
            ++i;
        } else if (!digits()) {
            return false;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            whole = false;
            if (!digits()) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            whole = false;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits()) return false;
        }
        // Only a number written without fraction or exponent is stored, so 5.0 and 1e3 are valid
        // JSON but leave the field empty. So does a whole number too large for long long, which
        // goes on to the check as a double.
        long long value = 0;
        const auto [end, error] = std::from_chars(s.data() + from, s.data() + i, value);
        if (whole && error == std::errc() && end == s.data() + i) {
            if (out) *out = value;
            return true;
        }
        // A number no double can hold (1e4208) is no number a reader can use. (halvex-flash keeps
        // the C locale, whose decimal point JSON's is.)
        return std::isfinite(std::strtod(std::string(s.substr(from, i - from)).c_str(), nullptr));
    }

    // `top` is true for the line's outermost value alone. A value whose type does not fit its
    // target is checked and passed over: "port": 5 leaves the port empty.
    bool value(int depth, bool top, Target target = {})
    {
        if (i >= s.size()) return false;
        switch (s[i]) {
            case '{':
                return object(depth + 1, top, target.release);
            case '[':
                return array(depth + 1);
            case '"': {
                if (!target.text) return string(nullptr);
                // Gathered apart, so the field is set only once the string has ended well.
                std::string text;
                if (!string(&text)) return false;
                *target.text = std::move(text);
                return true;
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return (s[i] == '-' || (s[i] >= '0' && s[i] <= '9')) && number(target.number);
        }
    }

    Target target_of(std::string_view key)
    {
        if (key == "start") return {&into.start};
        if (key == "end") return {&into.end};
        if (key == "port") return {&into.port};
        if (key == "result") return {&into.result};
        if (key == "reason") return {&into.reason};
        if (key == "serial") return {&into.serial};
        if (key == "station") return {&into.station};
        if (key == "kind") return {&into.kind};
        if (key == "time") return {&into.time};
        if (key == "why") return {&into.why};
        if (key == "duration_ms") return {nullptr, &into.duration_ms};
        if (key == "attempts") return {nullptr, &into.attempts};
        if (key == "records_lost_before") return {nullptr, &into.lost_before};
        if (key == "MESSAGE_ID") return {&into.message_id};
        if (key == "HALVEX_UNIT") return {&into.unit};
        if (key == "HALVEX_STATION") return {&into.halvex_station};
        if (key == "HALVEX_RECORD") return {&into.record};
        if (key == "__REALTIME_TIMESTAMP") return {&into.realtime};
        if (key == "release") return {nullptr, nullptr, true};
        return {};
    }

    // These names count only directly inside the top-level "release" object; a "key" elsewhere is
    // passed over.
    Target release_target_of(std::string_view key)
    {
        if (key == "version") return {&into.release_version};
        if (key == "key") return {&into.release_key};
        if (key == "key_id") return {&into.release_key_id};
        return {};
    }

    bool object(int depth, bool top, bool release = false)
    {
        if (depth > MAX_DEPTH) return false;
        if (top) into.object = true;
        ++i;
        skip_space();
        if (i < s.size() && s[i] == '}') {
            ++i;
            return true;
        }
        std::string key;
        for (;;) {
            // Reached again after each comma, so a trailing one, as in {"a":1,}, is refused.
            if (i >= s.size() || s[i] != '"') return false;
            key.clear();
            if (!string(&key)) return false;
            skip_space();
            if (i >= s.size() || s[i] != ':') return false;
            ++i;
            skip_space();
            Target target = top ? target_of(key) : release ? release_target_of(key) : Target{};
            // A later value of the same key stands, as in a parsed object; one of another type
            // leaves the field empty.
            if (target.text) target.text->reset();
            if (target.number) target.number->reset();
            // The three go together: a second "release" that lacks a key_id must not keep the
            // first one's.
            if (target.release) {
                into.release_version.reset();
                into.release_key.reset();
                into.release_key_id.reset();
            }
            if (!value(depth, false, target)) return false;
            skip_space();
            if (i < s.size() && s[i] == ',') {
                ++i;
                skip_space();
                continue;
            }
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            return false;
        }
    }

    // Elements get no target and are not top, so a "start" in an object within an array is never
    // taken for the record's own.
    bool array(int depth)
    {
        if (depth > MAX_DEPTH) return false;
        ++i;
        skip_space();
        if (i < s.size() && s[i] == ']') {
            ++i;
            return true;
        }
        for (;;) {
            if (!value(depth, false)) return false;
            skip_space();
            if (i < s.size() && s[i] == ',') {
                ++i;
                skip_space();
                continue;
            }
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            return false;
        }
    }

    std::string_view s;
    std::size_t i = 0;
    RecordFields& into;
};

}  // namespace

// A line that is valid JSON but no object, such as 5, still gives a result, with `object` false
// and every field empty.
std::optional<RecordFields> record_fields(std::string_view line)
{
    RecordFields fields;
    if (!Scanner(line, fields).document()) return std::nullopt;
    return fields;
}
