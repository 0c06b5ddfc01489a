// The record line reader against a JSON library as the judge: the same lines are JSON, and the
// fields it takes are the values the library parses, for a record, its torn and mangled copies,
// and the corners of the grammar.
#include "cli/report/record_fields.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// Raw strings keep every backslash for the JSON parser, so this line carries a two-byte character,
// an escaped quote, an escaped backslash and a surrogate pair as escapes. The text itself is plain
// ASCII, and bytes above it come in only through the corner cases and the mangling below.
const char* const RECORD =
    R"({"start":"2026-12-21T06:20:01.002Z","end":"2026-12-21T06:20:15.210Z","port":"1-1","serial":"HX\u00e9\"42",)"
    R"("images":[{"firmware":"main","file":"main.bin","bytes":61050,"sha256":"5a3c"}],)"
    R"("stages":[{"firmware":"main","file":"m\\n.bin","outcome":"complete","attempt":1}],"result":"failed",)"
    R"("reason":"device_lost","duration_ms":14208,"attempts":2,"station":"l\u00edne \ud83d\ude00",)"
    R"("release":{"version":"2.4.1","manifest_sha256":"18bc","key":"Line \"7\" k\u00e9y","key_id":"ADBA1F868E6EAA96"},)"
    R"("records_lost_before":3})";

// What the library makes of the line, held against what the reader took.
void expect_agree(const std::string& line)
{
    const bool is_json = json::accept(line);
    const auto fields = record_fields(line);
    // Fatal, because json::parse below throws on a line that is not JSON; past this check a value
    // in fields means the library accepted the line too. The ASSERT leaves only this function, so
    // the calling test goes on unless it looks at HasFailure.
    ASSERT_EQ(fields.has_value(), is_json) << line;
    if (!fields) return;
    const json parsed = json::parse(line);
    EXPECT_EQ(fields->object, parsed.is_object()) << line;
    // Valid JSON such as [] or 12 must still give a result, with object false, but it has no
    // members to compare.
    if (!parsed.is_object()) return;
    // A string must come back decoded, byte for byte; a missing key or another type must give
    // nullopt. The library keeps the last of duplicate keys, so {"port":"a","port":7} expects
    // nullopt, not the earlier "a".
    const auto text = [&](const char* key, const std::optional<std::string>& got) {
        const auto found = parsed.find(key);
        if (found != parsed.end() && found->is_string())
            EXPECT_EQ(got, found->get<std::string>()) << key << " in " << line;
        else
            EXPECT_EQ(got, std::nullopt) << key << " in " << line;
    };
    const auto whole = [&](const char* key, const std::optional<long long>& got) {
        const auto found = parsed.find(key);
        // The library counts unsigned values as integers, so those above LLONG_MAX are kept out
        // before the conversion to long long could change them. 9223372036854775807 passes and
        // must be taken; 99999999999999999999 fits no 64-bit integer, is parsed as floating point
        // and expects nullopt, as 1.0 does.
        if (found != parsed.end() && found->is_number_integer() &&
            !(found->is_number_unsigned() && found->get<unsigned long long>() > LLONG_MAX))
            EXPECT_EQ(got, found->get<long long>()) << key << " in " << line;
        else
            EXPECT_EQ(got, std::nullopt) << key << " in " << line;
    };
    text("start", fields->start);
    text("end", fields->end);
    text("port", fields->port);
    text("serial", fields->serial);
    text("result", fields->result);
    text("reason", fields->reason);
    text("station", fields->station);
    text("MESSAGE_ID", fields->message_id);
    text("HALVEX_RECORD", fields->record);
    // The release's own fields, where "release" is an object.
    const auto release_text = [&](const char* key, const std::optional<std::string>& got) {
        const auto release = parsed.find("release");
        // The order matters: the iterator must be valid before it is followed, and indexing a
        // const json with an absent key is undefined, so contains comes first. A second "release"
        // replaces the first whole: after {"version":"2.4.1"}, a later {"key":"k"} leaves version
        // expected as nullopt.
        const bool has =
            release != parsed.end() && release->is_object() && release->contains(key) && (*release)[key].is_string();
        if (has)
            EXPECT_EQ(got, (*release)[key].get<std::string>()) << "release " << key << " in " << line;
        else
            EXPECT_EQ(got, std::nullopt) << "release " << key << " in " << line;
    };
    release_text("version", fields->release_version);
    release_text("key", fields->release_key);
    release_text("key_id", fields->release_key_id);
    whole("duration_ms", fields->duration_ms);
    whole("attempts", fields->attempts);
    whole("records_lost_before", fields->lost_before);
}

TEST(RecordFields, TheGrammarsCornersAreReadAsAJsonLibraryReadsThem)
{
    // The C++ escapes are undone first, so "\\x41" reaches the reader as a backslash and x41,
    // which JSON does not allow, while "\x7f" is the raw byte. The UTF-8 cases include a cut
    // sequence, an encoded surrogate, an overlong slash and a code point past U+10FFFF. The last
    // line gives its length, 14, because a plain literal would end at the NUL.
    const std::vector<std::string> lines = {
        RECORD,
        "{}",
        " { } ",
        "[]",
        "\"text\"",
        "12",
        "-0",
        "1e5",
        "1E+5",
        "-1.5e-3",
        "01",
        "1.",
        ".5",
        "+1",
        "--1",
        "1e",
        "true",
        "tru",
        "nul",
        "null ",
        "{\"a\":}",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{,}",
        "[1,]",
        "[,1]",
        "{\"a\":1}}",
        "{\"a\":1}{",
        "{'a':1}",
        "{\"duration_ms\":1.0}",
        "{\"duration_ms\":-7}",
        "{\"duration_ms\":99999999999999999999}",
        "{\"duration_ms\":9223372036854775807}",
        "{\"duration_ms\":\"12\"}",
        // Values at the edges of what a record may hold: taken as they are; the reader judges them.
        "{\"duration_ms\":-9223372036854775808}",
        "{\"duration_ms\":-9223372036854775809}",
        "{\"duration_ms\":1000000000001}",
        "{\"records_lost_before\":-1}",
        "{\"records_lost_before\":9223372036854775807}",
        "{\"start\":\"2500-01-01T00:00:00Z\",\"end\":\"1969-12-31T23:59:59Z\"}",
        "{\"port\":null}",
        "{\"port\":\"a\",\"port\":\"b\"}",
        "{\"port\":\"a\",\"port\":7}",
        "{\"x\":{\"port\":\"nested\"},\"port\":\"top\"}",
        // The release's fields, in its object alone; a later "release" stands, whatever it is.
        "{\"release\":{\"version\":\"2.4.1\",\"key\":\"k\",\"key_id\":\"0A\"}}",
        "{\"version\":\"top\",\"release\":{\"release\":{\"version\":\"deeper\"}}}",
        "{\"release\":{\"version\":\"2.4.1\"},\"release\":null}",
        "{\"release\":{\"version\":\"2.4.1\"},\"release\":{\"key\":\"k\"}}",
        "{\"release\":{\"version\":\"1\",\"version\":\"2\"}}",
        "{\"release\":{\"version\":2}}",
        "{\"release\":[{\"version\":\"2.4.1\"}]}",
        "{\"x\":{\"release\":{\"version\":\"nested\"}}}",
        "{\"port\":\"tab\there\"}",
        "{\"port\":\"\\t\\b\\f\\n\\r\\/\\\\\\\"\"}",
        "{\"port\":\"\\x41\"}",
        "{\"port\":\"\\u00\"}",
        "{\"port\":\"\\ud83d\"}",
        "{\"port\":\"\\ude00\"}",
        "{\"port\":\"\\ud83d\\u0041\"}",
        "{\"port\":\"\\uD83D\\uDE00\"}",
        "{\"port\":\"\xc3\xa9\"}",
        "{\"port\":\"\xc3\"}",
        "{\"port\":\"\xed\xa0\x80\"}",
        "{\"port\":\"\xc0\xaf\"}",
        "{\"port\":\"\xf4\x90\x80\x80\"}",
        "{\"port\":\"\x7f\"}",
        "\t{\"port\":\"1-1\"}\r",
        "{\"port\":\"1-1\"}\x0b",
        std::string("{\"port\":\"a\0b\"}", 14),
    };
    for (const auto& line : lines) expect_agree(line);
    // Nesting as deep as a record ever goes, and deeper than a reader needs to follow.
    expect_agree(std::string(64, '[') + std::string(64, ']'));
    // Sixty-five nested arrays are still valid JSON, so expect_agree would report a mismatch here;
    // the reader's refusal is asserted on its own.
    EXPECT_FALSE(record_fields(std::string(65, '[') + std::string(65, ']')));
}

TEST(RecordFields, ARecordTornOrMangledAnywhereIsReadAsTheJsonLibraryReadsIt)
{
    const std::string record = RECORD;
    // Each cut loses at least the closing brace, so none of these prefixes, the empty one
    // included, is JSON and the reader must refuse them all.
    for (std::size_t cut = 0; cut < record.size(); ++cut) expect_agree(record.substr(0, cut));
    // The fixed seed gives the same mangled lines on every run, so a failure can be repeated.
    std::mt19937 random(20261221);
    // Bytes likely to change the parse: structure, number parts, escape letters, a control
    // character, and UTF-8 pieces that are valid only in the right order.
    const std::string bytes = "\"\\{}[],:0-.eE \t\x01u\xc3\xa9\xff\x80nt";
    for (int round = 0; round < 20000; ++round) {
        std::string line = record;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            // The line never gets empty, as at most three bytes go from a record of hundreds, so
            // the remainder is defined. An insertion lands before an existing byte, never after
            // the last.
            const std::size_t at = random() % line.size();
            const char b = bytes[random() % bytes.size()];
            switch (random() % 3) {
                case 0:
                    line[at] = b;
                    break;
                case 1:
                    line.insert(line.begin() + static_cast<long>(at), b);
                    break;
                default:
                    line.erase(at, 1);
                    break;
            }
        }
        // Some edits leave valid JSON, such as port "1-1" turned into "n-1", and then the field
        // values are compared, not just the refusal.
        expect_agree(line);
        // Stops at the first line in disagreement, so one fault does not print thousands of
        // mangled records.
        if (HasFailure()) break;
    }
}

}  // namespace
