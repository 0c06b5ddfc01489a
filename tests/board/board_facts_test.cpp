// The facts halvex-flash gives the web board of a station, from a release that Debian's minisign
// signs during the test and the release check takes: the header shows its version and the key's
// name in place of the images, and the key's name as the station's words are shown.
#include "tests/support/signed_release.h"
#include "tests/support/temp_files.h"

#include "cli/board/board_facts.h"
#include "cli/board/board_sink.h"
#include "cli/release/release.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::json;

Json station_of(const BoardFacts& facts)
{
    const auto at = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    BoardSink sink(facts, [at] { return at; });
    return board_state_json(sink.view())["station"];
}

TEST(BoardFacts, AStationsReleaseIsInTheHeaderWithTheNameOfItsKey)
{
    const MinisignKeyPair key = named_key_pair("line-key-2027", "");  // named by its file
    const SignedRelease made = signed_release({pattern_image(3000, 1), {}, pattern_image(700, 2)}, key, "2.4.1");
    const ReleaseCheck checked = check_release(made.manifest, {key.public_key});
    ASSERT_EQ(checked.refusal.problem, ReleaseProblem::none) << refusal_text(checked.refusal);

    const BoardFacts facts =
        station_board_facts("line 7", "de", {"1-1", "2-1"}, checked.release.facts, release_facts(checked.release));
    const Json station = station_of(facts);
    EXPECT_EQ(station["release"], Json::parse(R"({"version":"2.4.1","key":"line-key-2027"})"));
    EXPECT_EQ(station["name"], "line 7");
    EXPECT_EQ(station["language"], "de");
    ASSERT_EQ(station["images"].size(), 2u);
    EXPECT_EQ(station["images"][0]["file"], "main.bin");
    EXPECT_EQ(station["images"][1]["firmware"], "voice");
    EXPECT_EQ(station["images"][1]["sha256"], checked.release.facts[1].sha256);
    ASSERT_EQ(facts.ports.size(), 2u);
    EXPECT_EQ(facts.ports[1].port, "2-1");
    EXPECT_EQ(facts.ports[1].name, "");  // shown as its port

    // Images named one by one: no release in the header.
    EXPECT_EQ(station_of(station_board_facts("line 7", "en", {}, checked.release.facts, std::nullopt))["release"],
              nullptr);
    // A key named by its file's name may hold any bytes; the page gets them escaped.
    const ReleaseFacts named_so{"2.4.1", std::string(64, 'a'), "dev\x1b[2J\xe2\x80\xae", "0123456789ABCDEF"};
    EXPECT_EQ(station_of(station_board_facts("line 7", "en", {}, {}, named_so))["release"]["key"],
              "dev\\x1b[2J\\u202e");
}

}  // namespace
