// The web board's model, fed through its sink as halvex-flash feeds its sinks: what each tile says
// through a unit's life, in English and in German, what /state.json gives of it, and the header's
// counts, batch and line.
#include "cli/board/board.h"
#include "cli/board/board_sink.h"

#include "outcomes/outcome_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using Call = std::function<void(BoardSink&)>;
using std::chrono::milliseconds;

// A monotonic clock that moves when the test says so.
struct TestClock {
    // Starting 1000 hours from the epoch keeps a real time apart from a default one: an elapsed
    // time reckoned from an unset start would come out as 1000 hours, not as a believable 0.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // The returned function holds a pointer to this object, so moving now is seen at the sink's
    // next reading. The TestClock must outlive the sink and stay where it is, which is why each
    // test declares it first.
    BoardClock clock()
    {
        return [this] { return now; };
    }
};

// The order of the ports is the order of the tiles, so the tests read 1-1 as index 0 and 2-1 as
// index 1. Tests that need a batch, a release or German change the returned copy or pass a
// language.
BoardFacts two_images(const std::string& language = "en")
{
    BoardFacts facts;
    facts.station = "line 7";
    // The sizes are 10 and 20 times the 2035 bytes that acked() reckons per frame. The second hash
    // is 12 distinct characters and 52 of padding, which makes 64, the length of a SHA-256 in hex.
    facts.images = {{0, "/srv/images/main_v2.4.bin", 20350, std::string(64, 'a')},
                    {1, "/srv/images/ui_v2.4.bin", 40700, "0123456789ab" + std::string(52, 'c')}};
    // The second port has an empty name on purpose: its tile has to fall back to the port itself,
    // "2-1".
    facts.ports = {{"1-1", "Slot 1"}, {"2-1", ""}};
    facts.language = language;
    return facts;
}

// The node's path is derived from the port, so a device with an empty port needs a path set by
// hand to be told apart by it.
HidDeviceRecord device_on(const std::string& port, std::optional<std::string> serial)
{
    HidDeviceRecord device;
    device.path = "/dev/hidraw-" + port;
    device.port = port;
    device.product_string = "HID IAP";
    device.serial = std::move(serial);
    return device;
}

// The stage counts from 1 and the third value from 0, so stage 2 of 2 gives {2, 2, 1,
// "image.bin"}.
StageInfo stage_of(int stage, int stages) { return {stage, stages, stage - 1, "image.bin"}; }

// Builds the end of a unit as the sink receives it: the record for the counts and the duration,
// and the failure for the words on the tile.
UnitEnd end_of(const std::string& port, std::optional<std::string> serial, Outcome outcome, long long ms,
               int attempts = 1, std::optional<StageResult> failure = std::nullopt)
{
    UnitEnd end;
    end.record.port = port;
    end.record.serial = std::move(serial);
    end.record.outcome = outcome;
    end.record.duration_ms = ms;
    end.record.attempts = attempts;
    // An outcome other than completed gets a failure that carries just that outcome, unless the
    // caller gave one with more detail. A completed unit keeps an empty failure. A test that wants
    // a failed unit without one has to reset it afterwards.
    if (outcome != Outcome::completed && !failure) failure = StageResult{outcome};
    end.failure = failure;
    return end;
}

// Makes a call to be run later: everything is captured by value, so one table entry can be played
// against several sinks, and started(1)(sink) plays it at once. The default port is the first
// tile's.
Call started(UnitId unit, const std::string& port = "1-1", std::optional<std::string> serial = "HX0042")
{
    return [=](BoardSink& s) { s.unit_started(unit, device_on(port, serial)); };
}
Call stage(UnitId unit, int number, int of = 2)
{
    return [=](BoardSink& s) { s.stage_started(unit, stage_of(number, of), 40700); };
}
// Both counts are in frames; the byte counts follow from them. The ULL suffix makes the products
// 64 bits wide, so a large frame count does not wrap at 32.
Call acked(UnitId unit, std::uint32_t sent, std::uint32_t frames)
{
    return [=](BoardSink& s) { s.progress(unit, {sent, frames, sent * 2035ULL, frames * 2035ULL}); };
}
Call rebooting(UnitId unit, long long remaining)
{
    // The tile's words have to come from the key and the remaining seconds. The plain "text"
    // beside them turns up in none of the expected words, so a board that copied it would fail.
    return [=](BoardSink& s) { s.status(unit, {"wait_reconnect", {{"remaining", remaining}}}, "text"); };
}
Call ended(UnitId unit, UnitEnd end)
{
    return [=](BoardSink& s) { s.unit_finished(unit, end); };
}
Call ready(UnitId unit)
{
    return [=](BoardSink& s) { s.status(unit, {"device_ready", {}}, "text"); };
}

// Takes a new view at each call, so it shows the sink as it stands now. The tile is returned by
// value because the state it is read from is a temporary that is gone once the statement ends.
Json port_json(const BoardSink& sink, std::size_t index) { return board_state_json(sink.view())["ports"][index]; }

// A unit's life, step by step: each step's calls, then what its tile says and shows.
struct TileCase {
    const char* name;
    std::vector<Call> calls;
    std::string english;
    std::string german;
    Json shown;  // fields of the tile in /state.json
};

// Each case is played from the start in both languages, and its tile is read once, after the last
// call. Steps that matter only on the way, such as the 180 s before 173 s, are there to be
// overwritten.
TEST(BoardModel, EachTileSaysWhereItsUnitIsInTheStationsLanguage)
{
    // The words show both numbers one higher: 15 and 20 come out as "block 16 of 21".
    const StageResult lost{Outcome::device_lost, 15, 20};
    const std::vector<TileCase> cases = {
        {"no unit yet",
         {},
         "Waiting for a unit",
         "Warten auf ein Gerät",
         {{"state", "waiting"},
          {"stage", nullptr},
          {"percent", nullptr},
          {"serial", nullptr},
          {"elapsed_ms", nullptr}}},
        {"a unit has started",
         {started(1)},
         "Flashing stage 1 of 2: 0 %",
         "Stufe 1 von 2 wird geflasht: 0 %",
         {{"state", "flashing"}, {"stage", 1}, {"stages", 2}, {"percent", 0}, {"serial", "HX0042"}}},
        {"its first frames",
         {started(1), stage(1, 1), acked(1, 0, 10), acked(1, 4, 10)},
         "Flashing stage 1 of 2: 40 %",
         "Stufe 1 von 2 wird geflasht: 40 %",
         {{"state", "flashing"}, {"percent", 40}, {"seconds_left", nullptr}}},
        // The progress line's own rounding: 9 of 21 frames is 42 %, not 43 %.
        {"the second image",
         {started(1), stage(1, 1), acked(1, 10, 10), stage(1, 2), acked(1, 9, 21)},
         "Flashing stage 2 of 2: 42 %",
         "Stufe 2 von 2 wird geflasht: 42 %",
         {{"stage", 2}, {"percent", 42}}},
        {"rebooting between its images",
         {started(1), stage(1, 1), acked(1, 10, 10), rebooting(1, 180), rebooting(1, 173)},
         "Rebooting: 173 s",
         "Neustart: 173 s",
         {{"state", "rebooting"}, {"seconds_left", 173}, {"percent", nullptr}, {"stage", 1}}},
        {"back, and its next stage not yet started",
         {started(1), rebooting(1, 176), ready(1)},
         "Rebooting: 176 s",
         "Neustart: 176 s",
         {{"state", "rebooting"}}},
        {"passed",
         {started(1), stage(1, 2), ended(1, end_of("1-1", "HX0042", Outcome::completed, 14208))},
         "Passed",
         "Bestanden",
         {{"state", "passed"}, {"reason", nullptr}, {"why", ""}, {"elapsed_ms", 14208}, {"serial", "HX0042"}}},
        {"failed mid-image",
         {started(1), stage(1, 2), ended(1, end_of("1-1", "HX0042", Outcome::device_lost, 9000, 1, lost))},
         "Failed: the device was disconnected during the transfer (block 16 of 21)",
         "Fehlgeschlagen: die Verbindung zum Gerät wurde während der Übertragung getrennt (Block 16 von 21)",
         {{"state", "failed"}, {"reason", "device_lost"}, {"elapsed_ms", 9000}}},
        {"refused by the device",
         {started(1), ended(1, end_of("1-1", "HX0042", Outcome::start_refused, 800))},
         "Failed: the device refused the start of the update",
         "Fehlgeschlagen: das Gerät hat den Start der Aktualisierung abgelehnt",
         {{"reason", "start_refused"}}},
        {"abandoned, with no stage to say why",
         {started(1),
          [](BoardSink& s) {
              UnitEnd end = end_of("1-1", "HX0042", Outcome::abandoned, 500);
              // end_of() has filled in a failure, which is taken out again here. With only the
              // record's outcome left, both languages show its bare name, "abandoned".
              end.failure.reset();
              s.unit_finished(1, end);
          }},
         "Failed: abandoned",
         "Fehlgeschlagen: abandoned",
         {{"reason", "abandoned"}}},
        {"the next unit on a port that failed",
         {started(1), ended(1, end_of("1-1", "HX0042", Outcome::start_refused, 800)), started(2, "1-1", "HX0043")},
         "Flashing stage 1 of 2: 0 %",
         "Stufe 1 von 2 wird geflasht: 0 %",
         {{"reason", nullptr}, {"why", ""}, {"serial", "HX0043"}, {"elapsed_ms", 0}}},
        {"a retried stage starts again from nothing",
         {started(1), stage(1, 1), acked(1, 5, 10),
          [](BoardSink& s) {
              // The tile stood at 5 of 10 frames, 50 %. The retry takes it back to 0 % and leaves
              // it flashing, although the call carries a failed result.
              s.stage_retried(1, {1, 2, 0, "image.bin", 2}, StageResult{Outcome::start_no_reply});
          }},
         "Flashing stage 1 of 2: 0 %",
         "Stufe 1 von 2 wird geflasht: 0 %",
         {{"percent", 0}}},
        {"set aside after its failures",
         {started(1), ended(1, end_of("1-1", "HX0042", Outcome::start_refused, 800)),
          [](BoardSink& s) {
              // The unit before it left the tile failed with the reason start_refused. Setting the
              // port aside has to clear that reason and put the event's own text in why.
              s.line_event({LineEvent::Kind::port_set_aside, LineState::running, "1-1", "3 failures in a row", {}});
          }},
         "Set aside",
         "Beiseitegestellt",
         {{"state", "set_aside"}, {"why", "3 failures in a row"}, {"reason", nullptr}}},
        // The events of a unit the board never heard start change no tile.
        {"a unit it never heard of",
         {stage(9, 1), acked(9, 5, 10), rebooting(9, 100)},
         "Waiting for a unit",
         "Warten auf ein Gerät",
         {{"state", "waiting"}}},
    };
    for (const char* language : {"en", "de"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(language) + ": " + c.name);
            TestClock clock;
            // A new sink for each case keeps one unit's life out of the next. The clock stands
            // still throughout, so the 14208 ms of the passed unit can only come from its record,
            // not from the time between its calls.
            BoardSink sink(two_images(language), clock.clock());
            for (const auto& call : c.calls) call(sink);
            const Json tile = port_json(sink, 0);
            EXPECT_EQ(tile["words"], std::string(language) == "en" ? c.english : c.german);
            // Only the fields a case lists are compared, so a case can name just what it is about.
            // A listed key has to be one the tile has, since tile is const and a lookup cannot add
            // it.
            for (const auto& [key, value] : c.shown.items()) EXPECT_EQ(tile[key], value) << key;
        }
    }
}

TEST(BoardModel, StateJsonNamesTheStationItsImagesAndEachPort)
{
    TestClock clock;
    BoardSink sink(two_images(), clock.clock());
    // The bracket ends the hex escape, so the serial number holds one escape character followed by
    // the plain text [2J42.
    started(1, "1-1", "HX\x1b[2J42")(sink);
    // The clock moves after the start and before the state is read, so a running unit's elapsed
    // time is reckoned when it is viewed: 2500 ms here.
    clock.now += milliseconds(2500);
    const Json state = board_state_json(sink.view());

    EXPECT_EQ(state["station"]["name"], "line 7");
    EXPECT_EQ(state["station"]["language"], "en");
    EXPECT_EQ(state["station"]["release"], nullptr);
    // The paths given in the facts are cut down to the file names. Comparing parsed JSON leaves
    // spacing and the order of keys out of it.
    EXPECT_EQ(state["station"]["images"],
              Json::parse(R"([{"firmware":"main","file":"main_v2.4.bin","sha256":")" + std::string(64, 'a') +
                          R"("},{"firmware":"ui","file":"ui_v2.4.bin","sha256":"0123456789ab)" + std::string(52, 'c') +
                          R"("}])"));
    EXPECT_EQ(state["line"], Json::parse(R"({"state":"running","why":""})"));
    EXPECT_EQ(state["batch"], nullptr);
    // An assertion that ends the test, because the lines below index into the ports.
    ASSERT_EQ(state["ports"].size(), 2u);
    const Json& tile = state["ports"][0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : tile.items()) keys.push_back(key);
    // The whole set of keys is pinned, so a field added to a tile or dropped from it fails here.
    // They come out in alphabetical order because nlohmann::json keeps an object's keys sorted.
    EXPECT_EQ(keys, (std::vector<std::string>{"elapsed_ms", "name", "percent", "port", "reason", "seconds_left",
                                              "serial", "stage", "stages", "state", "why", "words"}));
    EXPECT_EQ(tile["name"], "Slot 1");
    EXPECT_EQ(tile["elapsed_ms"], 2500);
    // What a device says is escaped as halvex-flash's lines escape it: no escape code reaches a page.
    EXPECT_EQ(tile["serial"], "HX\\x1b[2J42");
    // A port named without a name is shown as its port.
    EXPECT_EQ(state["ports"][1]["name"], "2-1");
    EXPECT_EQ(state["ports"][1]["port"], "2-1");
}

TEST(BoardModel, AReleaseIsShownInPlaceOfTheImagesAndThePageHasItsTexts)
{
    BoardFacts facts = two_images("de");
    facts.release = BoardRelease{"2.4.0", "line-key-2027"};
    TestClock clock;
    BoardSink sink(facts, clock.clock());
    EXPECT_EQ(board_state_json(sink.view())["station"]["release"],
              Json::parse(R"({"version":"2.4.0","key":"line-key-2027"})"));
    const Json texts = board_page_texts("de");
    EXPECT_EQ(texts["station_gone"], "Station nicht erreichbar");
    EXPECT_EQ(texts["release"], "Release {version}, Schlüssel {key}");  // the page fills it in
    // The placeholders must come through unfilled, with these very names in both languages' texts
    // if the page is to find them.
    EXPECT_EQ(texts["batch"], "Charge: {passed} von {size}");
    EXPECT_EQ(board_page_texts("en")["sound_off"], "Sound off");
}

TEST(BoardModel, APortNoOneNamedGetsATileAfterTheNamedOnes)
{
    TestClock clock;
    BoardSink sink(two_images(), clock.clock());
    started(1, "3-2.4", std::nullopt)(sink);
    // With no port, the helper's path would end in a bare hyphen, so the next line gives the
    // device a node of its own to be named by.
    HidDeviceRecord off_usb = device_on("", "HX9");
    off_usb.path = "/dev/hidraw7";
    sink.unit_started(2, off_usb);
    const Json ports = board_state_json(sink.view())["ports"];
    // Two named ports and two newcomers. The newcomers follow in the order their units started,
    // and the named tiles keep their places.
    ASSERT_EQ(ports.size(), 4u);
    EXPECT_EQ(ports[2]["port"], "3-2.4");
    EXPECT_EQ(ports[2]["name"], "3-2.4");
    EXPECT_EQ(ports[2]["serial"], nullptr);
    EXPECT_EQ(ports[3]["port"], "/dev/hidraw7");  // a device with no port is named by its node
    EXPECT_EQ(ports[0]["state"], "waiting");
}

// The counts since the station started, first passes as --metrics counts them.
TEST(BoardModel, HeaderCountsUnitsPassesFirstPassesAndTheRate)
{
    struct Unit {
        std::optional<std::string> serial;
        Outcome outcome;
        int attempts;
    };
    struct Case {
        const char* name;
        std::vector<Unit> units;
        Json counts;
    };
    // The yield is first_passes_passed over first_passes, and null when there are none. A serial
    // number counts once: A failing and then passing gives 2 units, 1 first pass, 0 of them
    // passed, so 0.0. A pass that took 2 attempts counts as passed but not as a first pass that
    // passed. An in_use end leaves the serial number unspent, so A's next run is still its first.
    const std::vector<Case> cases = {
        {"none", {}, Json::parse(R"({"units":0,"passed":0,"failed":0,"first_passes":0,"first_pass_yield":null})")},
        {"a pass and a failure",
         {{"A", Outcome::completed, 1}, {"B", Outcome::device_lost, 1}},
         Json::parse(
             R"({"units":2,"passed":1,"failed":1,"first_passes":2,"first_passes_passed":1,"first_pass_yield":0.5})")},
        {"a retest is no first pass",
         {{"A", Outcome::start_refused, 1}, {"A", Outcome::completed, 1}},
         Json::parse(
             R"({"units":2,"passed":1,"failed":1,"first_passes":1,"first_passes_passed":0,"first_pass_yield":0.0})")},
        {"a retried unit is a first pass that failed",
         {{"A", Outcome::completed, 2}},
         Json::parse(R"({"units":1,"passed":1,"failed":0,"first_passes":1,"first_passes_passed":0})")},
        {"units without serial numbers are each a first pass",
         {{std::nullopt, Outcome::completed, 1}, {"", Outcome::completed, 1}, {std::nullopt, Outcome::completed, 1}},
         Json::parse(R"({"units":3,"passed":3,"first_passes":3,"first_passes_passed":3,"first_pass_yield":1.0})")},
        {"another program's unit fails but is no attempt",
         {{"A", Outcome::in_use, 1}, {"A", Outcome::completed, 1}},
         Json::parse(R"({"units":2,"passed":1,"failed":1,"first_passes":1,"first_passes_passed":1})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        BoardSink sink(two_images(), clock.clock());
        UnitId id = 0;
        for (const auto& unit : c.units) {
            // Each run gets a new id even when the serial number repeats, so a retest is
            // recognised by its serial number and not by its id.
            ++id;
            started(id, "1-1", unit.serial)(sink);
            ended(id, end_of("1-1", unit.serial, unit.outcome, 1000, unit.attempts))(sink);
        }
        const Json counts = board_state_json(sink.view())["counts"];
        for (const auto& [key, value] : c.counts.items()) EXPECT_EQ(counts[key], value) << key;
    }
}

TEST(BoardModel, UnitsPerHourRunningAndTheBatch)
{
    TestClock clock;
    BoardFacts facts = two_images();
    facts.batch_size = 10;
    BoardSink sink(facts, clock.clock());
    // No time has passed and no unit has ended, so there is no rate to give: null, not 0.
    EXPECT_EQ(board_state_json(sink.view())["counts"]["units_per_hour"], nullptr);
    EXPECT_EQ(board_state_json(sink.view())["batch"], Json::parse(R"({"size":10,"passed":0})"));
    for (UnitId id = 1; id <= 3; ++id) {
        started(id, "1-1", "S" + std::to_string(id))(sink);
        // Unit 2 fails, so the three ended units are 2 passes and 1 failure, which sets the rate
        // and the batch apart below.
        ended(id,
              end_of("1-1", "S" + std::to_string(id), id == 2 ? Outcome::not_back : Outcome::completed, 1000))(sink);
    }
    started(4, "2-1", "S4")(sink);
    clock.now += std::chrono::minutes(30);
    const Json state = board_state_json(sink.view());
    // 3 ended units in half an hour make 6 an hour. The failed one counts and the one still
    // running does not, whereas the batch counts the 2 passes alone.
    EXPECT_DOUBLE_EQ(state["counts"]["units_per_hour"].get<double>(), 6.0);
    EXPECT_EQ(state["counts"]["running"], 1);
    EXPECT_EQ(state["batch"], Json::parse(R"({"size":10,"passed":2})"));
    EXPECT_EQ(state["ports"][1]["elapsed_ms"], 30 * 60 * 1000);
}

TEST(BoardModel, TheLineSaysWhetherItRunsAndWhy)
{
    TestClock clock;
    BoardSink sink(two_images(), clock.clock());
    const std::string why = "3 failures in a row: check the fixture and the images, then restart the station";
    sink.line_event({LineEvent::Kind::state, LineState::stopping, "", why, {}});
    // The extra parentheses keep the commas within the braces from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(board_state_json(sink.view())["line"], (Json{{"state", "stopping"}, {"why", why}}));
    // A rule's decision and a unit not told apart are no state of the line's: it stays as it was.
    const auto changes = sink.changes();
    // These three events carry running while the line is stopping, so a sink that took the state
    // from any event would be caught, both by the change count and by the state read after it.
    sink.line_event({LineEvent::Kind::line_stop, LineState::running, "", why, {}});
    sink.line_event({LineEvent::Kind::not_told_apart, LineState::running, "1-1", "", {}});
    sink.line_event({LineEvent::Kind::batch_complete, LineState::running, "", "Batch complete", {}});
    EXPECT_EQ(sink.changes(), changes);
    EXPECT_EQ(board_state_json(sink.view())["line"], (Json{{"state", "stopping"}, {"why", why}}));
    sink.line_event({LineEvent::Kind::state, LineState::stopped, "", why, {}});
    EXPECT_EQ(board_state_json(sink.view())["line"]["state"], "stopped");
}

// Progress is thinned to what a viewer would see: a frame within the same percent is no change.
TEST(BoardModel, OnlyWhatAViewerWouldSeeCountsAsAChange)
{
    TestClock clock;
    BoardSink sink(two_images(), clock.clock());
    started(1)(sink);
    stage(1, 1)(sink);
    // Taken after the unit and its stage have started, so the differences below leave those
    // changes out. They are all measured from this one point and add up.
    const auto before = sink.changes();
    // 1001 acknowledgements at 10 frames to a percent: 10 sent is the first to show 1 %, and 11 to
    // 19 change nothing.
    for (std::uint32_t sent = 0; sent <= 1000; ++sent) acked(1, sent, 1000)(sink);
    EXPECT_EQ(sink.changes() - before, 100u);  // 1 % to 100 %; 0 % it showed already
    rebooting(1, 180)(sink);
    rebooting(1, 180)(sink);  // said again, the same
    EXPECT_EQ(sink.changes() - before, 101u);
    // A device that is back leaves its tile at rebooting until the next stage starts, so neither
    // this nor the end of a stage adds to the count.
    ready(1)(sink);
    sink.stage_finished(1, stage_of(1, 2), {});
    EXPECT_EQ(sink.changes() - before, 101u);
}

}  // namespace
