// The line rules on their own: sequences of units' ends, per port and across the station, and what
// each rule says of the next unit.
#include "engine/line_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "1-1 fail", "2-1 pass", "1-1 in_use": one unit's end.
struct End {
    // The port the unit sat on; the set-aside rule counts failures for each port by this name,
    // while the stop and batch rules look across ports.
    std::string port;
    UnitVerdict verdict;
};
constexpr UnitVerdict PASS = UnitVerdict::passed;
constexpr UnitVerdict FAIL = UnitVerdict::failed;
constexpr UnitVerdict NOT_COUNTED = UnitVerdict::not_counted;

// Puts a change into one short string so that a failed comparison prints readable text. The port
// appears only for a port set aside, since the other two changes concern the whole line.
std::string described(const LineChange& change)
{
    switch (change.kind) {
        case LineChange::Kind::port_set_aside:
            return "aside " + change.port + " " + std::to_string(change.count);
        case LineChange::Kind::failures_in_a_row:
            return "stop " + std::to_string(change.count);
        // Leaves the switch for the return below it, so the function ends in a return whichever
        // kind it was given.
        case LineChange::Kind::batch_complete:
            break;
    }
    return "batch " + std::to_string(change.count);
}

TEST(LineRules, EachRuleFiresOnceAtItsCountAndOnlyTriedUnitsCount)
{
    struct Case {
        const char* name;
        // Given by position: the passes that complete the batch, the failures in a row that stop
        // the line, and the failures in a row that set a port aside. A zero leaves its rule out,
        // so {0, 3, 0} can only stop the line.
        LineRuleLimits limits;
        std::vector<End> ends;
        std::vector<std::string> changes;  // in the order the ends made them
        bool stopped;
        bool batch_complete;
    } cases[] = {
        {"no rules: nothing ever changes", {}, {{"1-1", FAIL}, {"1-1", FAIL}, {"1-1", FAIL}}, {}, false, false},
        {"three failures in a row across ports stop the line",
         {0, 3, 0},
         {{"1-1", FAIL}, {"2-1", FAIL}, {"3-1", FAIL}, {"4-1", FAIL}},
         {"stop 3"},
         true,
         false},
        {"a pass anywhere resets the station's count",
         {0, 3, 0},
         {{"1-1", FAIL}, {"2-1", FAIL}, {"3-1", PASS}, {"1-1", FAIL}, {"2-1", FAIL}},
         {},
         false,
         false},
        {"in_use and abandoned units count neither way",
         {0, 2, 0},
         {{"1-1", FAIL}, {"2-1", NOT_COUNTED}, {"1-1", FAIL}},
         {"stop 2"},
         true,
         false},
        {"a port whose last two units failed is set aside, the others go on",
         {0, 0, 2},
         {{"1-1", FAIL}, {"2-1", FAIL}, {"1-1", FAIL}, {"2-1", PASS}, {"2-1", FAIL}},
         {"aside 1-1 2"},
         false,
         false},
        {"a pass on the port resets its count; another port's does not",
         {0, 0, 2},
         {{"1-1", FAIL}, {"1-1", PASS}, {"1-1", FAIL}, {"2-1", PASS}, {"1-1", FAIL}},
         {"aside 1-1 2"},
         false,
         false},
        {"set aside and stopped by the same end: the port first",
         {0, 3, 2},
         {{"2-1", FAIL}, {"1-1", FAIL}, {"1-1", FAIL}},
         {"aside 1-1 2", "stop 3"},
         true,
         false},
        {"the batch completes at its K-th pass, failures on the way",
         {3, 0, 0},
         {{"1-1", PASS}, {"2-1", FAIL}, {"2-1", PASS}, {"1-1", FAIL}, {"1-1", PASS}},
         {"batch 3"},
         false,
         true},
        {"units that end after the stop count on, and say nothing more",
         {0, 2, 3},
         {{"1-1", FAIL}, {"2-1", FAIL}, {"3-1", FAIL}, {"1-1", FAIL}, {"1-1", FAIL}},
         {"stop 2", "aside 1-1 3"},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh rules for each case, because the counts live in the object and would carry over.
        LineRules rules(c.limits);
        // Changes are gathered over all the ends, so a rule that fired twice would show as an
        // extra entry: the fourth failure against a limit of three must add no second "stop 3".
        std::vector<std::string> changes;
        for (const auto& end : c.ends)
            for (const auto& change : rules.unit_ended(end.port, end.verdict)) changes.push_back(described(change));
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(rules.stopped(), c.stopped);
        EXPECT_EQ(rules.batch_complete(), c.batch_complete);
        // A port set aside does not count here: the line goes on taking units at its other ports.
        EXPECT_EQ(rules.taking_units(), !c.stopped && !c.batch_complete);
    }
}

TEST(LineRules, AUnitIsAdmittedWhileItsPortIsInUseAndPassedPlusRunningFallShortOfTheBatch)
{
    // A batch of three, a stop after two failures in a row, and a port set aside at its first
    // failure.
    LineRules rules({3, 2, 1});
    EXPECT_EQ(rules.admit("1-1", 0), Admission::admitted);
    // None passed and two running make 2, still short of 3.
    EXPECT_EQ(rules.admit("1-1", 2), Admission::admitted);
    EXPECT_EQ(rules.admit("1-1", 3), Admission::batch_full) << "three running may all pass";
    // One has passed, so only two more may run: 1 + 1 leaves room, 1 + 2 does not.
    rules.unit_ended("1-1", PASS);
    EXPECT_EQ(rules.admit("2-1", 1), Admission::admitted);
    EXPECT_EQ(rules.admit("2-1", 2), Admission::batch_full);
    rules.unit_ended("2-1", FAIL);
    // With none running the batch has room, so the refusal can only come from the port's own
    // failure.
    EXPECT_EQ(rules.admit("2-1", 0), Admission::port_set_aside);
    EXPECT_EQ(rules.admit("3-1", 2), Admission::batch_full);
    EXPECT_EQ(rules.admit("3-1", 1), Admission::admitted) << "a failure frees its place in the batch";
    // The second failure in a row, though on another port than the first.
    rules.unit_ended("3-1", FAIL);
    EXPECT_TRUE(rules.stopped());
    // 4-1 has not failed and the batch has room, which leaves the stop as the sole reason to
    // refuse.
    EXPECT_EQ(rules.admit("4-1", 0), Admission::line_stopped) << "every port, once the line has stopped";
}

}  // namespace
