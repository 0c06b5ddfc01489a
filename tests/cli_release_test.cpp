// halvex-flash --release and --check-release against the fake device, with releases that Debian's
// minisign signs during the test: every refusal exits 2 in its own words before any device is
// looked for; a good release is flashed byte for byte, alone and as a station, and the records,
// the JSON events and the report name it.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/signed_release.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "cli/flash.h"
#include "cli/release/release.h"
#include "engine/sha256.h"
#include "os/platform.h"
#include "outcomes/outcome_table.h"
#include "texts/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Both pairs come from keys(). production signs the good releases, and stranger is there to be
// refused when it signs, or to lie unused beside production in a --trust list.
struct Keys {
    MinisignKeyPair production;  // its user named it
    MinisignKeyPair stranger;    // trusted by no test; minisign's own comment
};
// The production key's name, given when the pair is made. The flasher must give it back in
// refusals, in the heading of a run, in the JSON events, in the records and in the report, so the
// expected texts are built from this one constant.
constexpr const char* PRODUCTION = "Production line 2026";

// The pairs are made on the first call and kept until the process ends. The tests in this process
// therefore see the same key ids and key files, and a reference into the result stays valid after
// the caller returns.
const Keys& keys()
{
    static const Keys made{named_key_pair("production", PRODUCTION), named_key_pair("stranger", "")};
    return made;
}

// A key's id in all its 16 digits: minisign's comment leaves out the leading zeros.
std::string id_of(const MinisignKeyPair& key)
{
    // An id of 14 digits gets two zeros in front, and one of 16 gets none. The min() keeps the
    // unsigned subtraction from wrapping round to a huge count if an id were ever longer than 16.
    return std::string(16 - std::min<std::size_t>(16, key.id.size()), '0') + key.id;
}

// The place in the array decides the image: 0 is main, 1 is ui and 2 is voice. The sizes come back
// as literals in the expected texts (6105 and 407 bytes, and 6106 for main with a byte added), so
// a size changed here must be changed there too.
std::array<std::vector<std::uint8_t>, ROW_COUNT> three_images()
{
    return {pattern_image(6105, 11), pattern_image(4096, 12), pattern_image(407, 13)};
}

// Changes the first occurrence only. A text without `from` throws, so a case whose pattern no
// longer fits the manifest fails loudly instead of going on with an unaltered release.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + text);
    return text.replace(at, from.size(), to);
}

// An image rewritten as a release maker's copy would be: a minute old.
void rewrite_image(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    write_file_text(path, std::string(bytes.begin(), bytes.end()));
    // This must come after the write, which itself sets the file's time to now.
    fs::last_write_time(os::path_from_utf8(path), fs::file_time_type::clock::now() - std::chrono::minutes(1));
}

// Each line has to be a JSON value of its own: json::parse throws on anything else, an empty line
// included, and that fails the test. Callers thus also check that nothing but JSON was printed. An
// empty text gives an empty list.
std::vector<json> json_lines(const std::string& text)
{
    std::vector<json> objects;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) objects.push_back(json::parse(line));
    return objects;
}

// Keeps the order of the output. Each object must have an "event" key, because operator[] on a
// const json neither adds a missing key nor reports it.
std::vector<json> events_named(const std::vector<json>& objects, const std::string& event)
{
    std::vector<json> found;
    for (const auto& object : objects)
        if (object["event"] == event) found.push_back(object);
    return found;
}

// Hashes the manifest's bytes as they lie on disk at the time of the call, so the expected value
// does not depend on anything the flasher printed. Call it while the file is still the one the run
// used.
std::string manifest_sha256_of(const SignedRelease& release)
{
    const std::string text = read_file_text(release.manifest);
    return sha256_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

struct Ran {
    // Stays -1 until flash_main returns; the tests expect 0 or 2, so a result that was not filled
    // in cannot pass for either.
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the flasher inside the test's own process, against the fake device. SetUp adds no device:
// each test adds its own before calling flash(), and the fake's counts and deliveries can be read
// afterwards. A test that resets the fake halfway adds its devices again, numbered from 0.
class ReleaseCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_hid::reset();
        fake_hid::install_virtual_clock();
        trace_capture::start();
    }
    void TearDown() override
    {
        // Checked after each test of this fixture, so a run that leaves a device handle open fails
        // even when its output and exit status are right.
        EXPECT_EQ(fake_hid::open_handles(), 0);
        // One test runs the flasher in German, and the tests share a process. English is put back
        // because the expected words are English, also where refusal_text() is called directly,
        // outside any run.
        set_current_language("en");
        trace_capture::stop();
    }
    // Calls flash_main as the program would, with both output streams sent to capture files and
    // the fake in place of the real devices. The texts are read only once flash_main has returned,
    // so they hold the whole output of that one run.
    static Ran flash(const std::vector<std::string>& arguments)
    {
        CaptureFile out("stdout"), err("stderr");
        FlashIo io;
        io.watch_devices = fake_hid::watch_devices;
        io.console.out_fd = out.fd();
        io.console.err_fd = err.fd();
        // Answers each lookup with "not set", so a variable in the environment of the person or
        // machine running the tests cannot change a result.
        io.environment = [](const char*) -> std::optional<std::string> { return std::nullopt; };
        Ran ran;
        ran.code = flash_main(arguments, io);
        ran.out = out.text();
        ran.err = err.text();
        return ran;
    }
    // Nothing was sent to the devices there, nor were they looked for.
    static void expect_untouched(int devices)
    {
        // Looking for devices is already a failure here, even if none is then opened. This is what
        // shows that a refusal comes before the search and not merely before the first byte sent.
        EXPECT_EQ(fake_hid::enumerate_calls(), 0);
        EXPECT_EQ(fake_hid::open_calls(), 0);
        for (int device = 0; device < devices; ++device) EXPECT_TRUE(fake_hid::stages(device).empty()) << device;
        EXPECT_TRUE(fake_hid::deliveries().empty());
    }
    // The images keep the order in which they were delivered, so comparing the result with a list
    // of images checks the stage order as well as the bytes. A device that got nothing gives an
    // empty list.
    static std::vector<std::vector<std::uint8_t>> delivered_to(int device)
    {
        std::vector<std::vector<std::uint8_t>> images;
        for (const auto& d : fake_hid::deliveries())
            if (d.device == device) images.push_back(d.image);
        return images;
    }
};

// What a case does to a good release, or to the keys trusted, and what halvex-flash then says.
struct RefusalCase {
    // The problem check_release() must report. Its word from the table must also be the "reason"
    // in the JSON output.
    ReleaseProblem problem;
    // Gets a release properly signed with the production key and a list holding just that key. It
    // may change the files, point r.manifest somewhere else or change the list; the test reads the
    // manifest path and the list again afterwards.
    std::function<void(SignedRelease&, std::vector<std::string>& trusted)> alter;
    std::string words;  // a part of the refusal, in English
};

// Cases about a manifest's content sign the altered text anew, since the old signature would no
// longer match it. Byte numbers in the words count from 1: in {"schema": 1,, the second comma is
// byte 14, and in {"schema": 1, "product": "halv followed by \xff, that bad byte is byte 31.
// Whoever changes the start of the manifest text has to count again.
std::vector<RefusalCase> refusal_cases()
{
    const auto resign = [](SignedRelease& r, const std::string& text) { r.sign(text, keys().production); };
    const auto usual = [](const SignedRelease& r) { return r.manifest_text(); };
    std::vector<RefusalCase> cases = {
        {ReleaseProblem::key_unreadable, [](SignedRelease& r, auto& trusted) { trusted = {r.folder + "/absent.pub"}; },
         "absent.pub: the trusted key cannot be read"},
        {ReleaseProblem::key_malformed,
         [](SignedRelease& r, auto& trusted) {
             // The first line has the form of a key file's comment, so reading gets as far as the
             // second, which is the line the refusal must name.
             write_file_text(r.folder + "/garbage.pub", "untrusted comment: not a key\nAAAA\n");
             trusted = {r.folder + "/garbage.pub"};
         },
         "garbage.pub: not a minisign public key (line 2)"},
        {ReleaseProblem::key_id_twice,
         [](SignedRelease& r, auto& trusted) {
             // The same key under a second path: both files are readable and well formed, and only
             // the id they share is wrong.
             write_file_text(r.folder + "/copy.pub", read_file_text(keys().production.public_key));
             trusted.push_back(r.folder + "/copy.pub");
         },
         "is also that of"},
        {ReleaseProblem::manifest_missing, [](SignedRelease& r, auto&) { r.manifest = r.folder + "/absent.json"; },
         "absent.json: no such release manifest"},
        {ReleaseProblem::manifest_unreadable, [](SignedRelease& r, auto&) { r.manifest = r.folder; },
         "the release manifest cannot be read"},
        {ReleaseProblem::manifest_too_large,
         [](SignedRelease& r, auto&) { write_file_text(r.manifest, std::string((1 << 20) + 1, ' ')); },
         "larger than the 1 MiB a release manifest may have"},
        {ReleaseProblem::no_signature, [](SignedRelease& r, auto&) { fs::remove(os::path_from_utf8(r.signature())); },
         "release.json.minisig: no such file, so the release is not signed"},
        {ReleaseProblem::signature_unreadable,
         [](SignedRelease& r, auto&) {
             // A folder takes the signature's name, so the path exists but cannot be read as a
             // file. That sets this case apart from no_signature, where nothing is there.
             fs::remove(os::path_from_utf8(r.signature()));
             fs::create_directory(os::path_from_utf8(r.signature()));
         },
         "the signature cannot be read"},
        {ReleaseProblem::signature_malformed,
         [](SignedRelease& r, auto&) { write_file_text(r.signature(), "untrusted comment: x\nAAAA\n"); },
         "not a minisign signature (line 2)"},
        {ReleaseProblem::key_not_trusted, [](SignedRelease& r, auto&) { r.sign(r.manifest_text(), keys().stranger); },
         "signed with the key " + id_of(keys().stranger) + ", which no --trust file holds"},
        {ReleaseProblem::bad_signature,
         [](SignedRelease& r, auto&) {
             // The manifest stays valid JSON with a valid version, and its old signature is left
             // in place. Only verifying the signature can tell that the text was changed, and the
             // key is still a trusted one, so the refusal can name it.
             write_file_text(r.manifest, replaced(read_file_text(r.manifest), "2.4.1", "2.4.2"));
         },
         std::string("the signature does not verify with the key ") + PRODUCTION + " (" + id_of(keys().production) +
             "): the manifest or its trusted comment was changed after signing"},
        {ReleaseProblem::manifest_not_utf8,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"halvex\"", "\"halv\xff\"")); },
         "not UTF-8 text (line 1, byte 31)"},
        {ReleaseProblem::manifest_not_json,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"schema\": 1,", "\"schema\": 1,,")); },
         "not JSON (line 1, byte 14)"},
        {ReleaseProblem::manifest_key_twice,
         [&](SignedRelease& r, auto&) {
             // Both copies say 1, so the value is right whichever one is taken and the repetition
             // is the only thing to refuse.
             resign(r, replaced(usual(r), "\"schema\": 1,", "\"schema\": 1, \"schema\": 1,"));
         },
         "the key \"schema\" is given twice in one object"},
        {ReleaseProblem::manifest_too_deep,
         [&](SignedRelease& r, auto&) {
             // A normal manifest is three levels deep: the outer object, "images" and one image's
             // object. Here the outer object and three arrays make four.
             resign(r, replaced(usual(r), "\"schema\": 1,", "\"notes\": [[[1]]], \"schema\": 1,"));
         },
         "nested deeper than a release manifest is"},
        {ReleaseProblem::manifest_not_object, [&](SignedRelease& r, auto&) { resign(r, "[]\n"); }, "not a JSON object"},
        {ReleaseProblem::manifest_bad_schema,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"schema\": 1", "\"schema\": 2")); },
         "\"schema\" is not 1"},
        {ReleaseProblem::manifest_bad_product,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"halvex\"", "\"halvex-2\"")); },
         "\"product\" is not \"halvex\""},
        {ReleaseProblem::manifest_bad_version,
         [&](SignedRelease& r, auto&) { resign(r, r.manifest_text("2.4.1 beta")); },
         "\"version\" must be 1 to 64 ASCII letters"},
        {ReleaseProblem::manifest_no_images,
         [&](SignedRelease& r, auto&) {
             resign(r, R"({"schema": 1, "product": "halvex", "version": "2.4.1", "images": {}})");
         },
         "\"images\" must hold one to three of"},
        {ReleaseProblem::manifest_unknown_image,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"main\": {", "\"boot\": {")); },
         "\"boot\" is not one of the images"},
        {ReleaseProblem::manifest_bad_image,
         [&](SignedRelease& r, auto&) {
             // The rest of the manifest is valid and "main" is a known name, so what is left to
             // refuse is the number standing where an object belongs.
             resign(r, R"({"schema": 1, "product": "halvex", "version": "2.4.1", "images": {"main": 7}})");
         },
         "the \"main\" image must be an object with"},
        {ReleaseProblem::manifest_bad_file_name,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"main.bin\"", "\"../main.bin\"")); },
         "the \"main\" image's file \"../main.bin\" is not a plain file name"},
        {ReleaseProblem::manifest_bad_bytes,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), "\"bytes\": 6105", "\"bytes\": 0")); },
         "the \"main\" image's \"bytes\" must be a whole number from 1 to"},
        {ReleaseProblem::manifest_bad_sha256,
         [&](SignedRelease& r, auto&) { resign(r, replaced(usual(r), sha256_hex(r.images[1]), "abc")); },
         "the \"ui\" image's \"sha256\" must be 64 hex digits"},
        {ReleaseProblem::image_missing,
         [](SignedRelease& r, auto&) { fs::remove(os::path_from_utf8(r.image_path(0))); },
         "main.bin: no such file, though the release names it as its \"main\" image"},
        {ReleaseProblem::image_not_regular,
         [](SignedRelease& r, auto&) {
             // The file has to go first, because a folder cannot be created under a name that a
             // file holds.
             fs::remove(os::path_from_utf8(r.image_path(1)));
             fs::create_directory(os::path_from_utf8(r.image_path(1)));
         },
         "ui.bin: the release's \"ui\" image is not a regular file"},
        {ReleaseProblem::image_wrong_size,
         [](SignedRelease& r, auto&) {
             // Works on a copy, so r.images keeps the bytes that the manifest describes. The added
             // byte makes 6105 into 6106, the two numbers in the expected words.
             auto bytes = r.images[0];
             bytes.push_back(0);
             rewrite_image(r.image_path(0), bytes);
         },
         "main.bin: 6106 bytes, not the 6105 the release manifest gives; nothing was sent"},
        {ReleaseProblem::image_wrong_sha256,
         [](SignedRelease& r, auto&) {
             auto bytes = r.images[2];
             // Flips one bit inside the 407 bytes. The size still agrees with the manifest, so
             // only the hash can show the change.
             bytes[200] ^= 0x01;
             rewrite_image(r.image_path(2), bytes);
         },
         "voice.bin: its SHA-256 is "},
    };
#ifndef _WIN32
    // A regular file whose read fails: this process's memory at address 0.
    cases.push_back({ReleaseProblem::image_unreadable,
                     [](SignedRelease& r, auto&) {
                         fs::remove(r.image_path(2));
                         fs::create_symlink("/proc/self/mem", r.image_path(2));
                     },
                     "voice.bin: the release's \"voice\" image cannot be read ("});
#endif
    return cases;
}

// Every refusal: its own words, exit 2, nothing sent to the device that is there, nor looked for;
// a single run and a continuous station (a service's) alike.
TEST_F(ReleaseCli, EachRefusalExitsTwoInItsOwnWordsBeforeAnyDeviceIsTouched)
{
    // Collects the problems the table has really produced, for the check of completeness after the
    // loop.
    std::set<ReleaseProblem> seen;
    for (const RefusalCase& c : refusal_cases()) {
        const std::string word(release_problem_info(c.problem).word);
        SCOPED_TRACE(word);
        // Made anew for each case, since alter() spoils the files of the one it is given.
        SignedRelease release = signed_release(three_images(), keys().production);
        std::vector<std::string> trusted = {keys().production.public_key};
        c.alter(release, trusted);
        // Asked directly first, to pin down the exact problem and to get the full text that both
        // runs below must repeat. A wrong problem ends the whole test here, as the later
        // comparisons would mean nothing.
        const ReleaseCheck checked = check_release(release.manifest, trusted);
        ASSERT_EQ(checked.refusal.problem, c.problem) << refusal_text(checked.refusal);
        const std::string words = refusal_text(checked.refusal);
        // Ties the text to wording written out in the table. Without this the runs below would
        // only be compared with what the program itself says.
        EXPECT_NE(words.find(c.words), std::string::npos) << words;
        seen.insert(c.problem);

        std::vector<std::string> arguments = {"--release", release.manifest};
        // Gives each key its own --trust, so the case with two files for one key passes both of
        // them.
        for (const auto& key : trusted) arguments.insert(arguments.end(), {"--trust", key});
        fake_hid::reset();
        fake_hid::add_device(fake_hid::unit_on_port("1-1", L"R1"));
        const Ran said = flash(arguments);
        EXPECT_EQ(said.code, 2);
        // The whole of standard error is compared: the prefix, the refusal and one line end. A
        // refused release gets no hint to read the help, unlike the wrong arguments in the next
        // test.
        EXPECT_EQ(said.err, "halvex-flash: " + words + "\n");
        EXPECT_EQ(said.out, "") << "nothing said of a release that is refused";
        expect_untouched(1);

        // Builds on the same arguments and the same altered release. The fake is not reset in
        // between, so the last expect_untouched() speaks for the single run and the station
        // together.
        arguments.insert(arguments.end(), {"--station", "--continuous", "--json"});
        const Ran station = flash(arguments);
        EXPECT_EQ(station.code, 2);
        const auto objects = json_lines(station.out);
        // Must hold before the two objects are indexed. A start and a run_end, with no "release"
        // event between them, is the whole output of a refused station.
        ASSERT_EQ(objects.size(), 2u) << station.out;
        EXPECT_EQ(objects[0]["event"], "start");
        EXPECT_EQ(objects[1]["event"], "run_end");
        EXPECT_EQ(objects[1]["outcome"], "bad_release");
        EXPECT_EQ(objects[1]["exit_code"], 2);
        // Programs get the short, fixed word here, while "message" carries the same sentence a
        // person reads on standard error.
        EXPECT_EQ(objects[1]["reason"], word);
        EXPECT_EQ(objects[1]["message"], words);
        EXPECT_EQ(objects[1]["stages"], json::array());
        expect_untouched(1);
    }
    // Every refusal the check has, but the one a test cannot make on Windows.
    for (std::size_t i = 1; i < RELEASE_PROBLEM_COUNT; ++i) {
        // The cast relies on the problems being numbered without gaps up to RELEASE_PROBLEM_COUNT.
        // A problem added to the enum without a case in refusal_cases() then fails here by name.
        const auto problem = static_cast<ReleaseProblem>(i);
#ifdef _WIN32
        // Goes with the #ifndef in refusal_cases() that leaves this case out; the two conditions
        // have to stay in step.
        if (problem == ReleaseProblem::image_unreadable) continue;
#endif
        EXPECT_TRUE(seen.contains(problem)) << release_problem_info(problem).word << " has no case";
    }
}

// --release in place of the images, mixed with them, or without a key to trust: each refused
// before anything is read.
TEST_F(ReleaseCli, AReleaseMixedWithImagesOrWithoutAKeyIsRefused)
{
    // The release is a good one and the image below is a real file, so each refusal can come only
    // from how the arguments are combined.
    const SignedRelease release = signed_release(three_images(), keys().production);
    const std::string& manifest = release.manifest;
    const std::string& key = keys().production.public_key;
    const std::string image = write_temp_image(pattern_image(100, 1));
    // Two rows differ by little: an empty "--trust=" counts as no key at all and gets the same
    // words as a missing --trust, while a key followed by ";" is refused for the empty name after
    // the separator.
    const struct {
        std::vector<std::string> arguments;
        std::string words;
    } cases[] = {
        {{"--release", manifest, "--trust", key, "--main", image}, "--release names its own images; it takes no"},
        {{"--release", manifest, "--trust", key, "--voice-sha256", std::string(64, '0')},
         "--release names its own images"},
        {{"--release", manifest}, "--release needs the key the release is signed with: name it with --trust"},
        {{"--release", manifest, "--trust="}, "--release needs the key"},  // a service's empty TRUST=
        {{"--check-release", manifest}, "--check-release needs the key"},
        {{"--trust", key, "--main", image}, "--trust names the keys a release is checked with"},
        {{"--check-release", manifest, "--trust", key, "--station"},
         "--check-release verifies a release and flashes nothing"},
        {{"--check-release", manifest, "--trust", key, "--release", manifest}, "--check-release verifies a release"},
        {{"--release", manifest, "--trust", key + ";"}, "--trust needs minisign public key files separated by ';'"},
        {{"--release", manifest, "--release", manifest, "--trust", key}, "--release is given twice"},
        {{"--list", "--release", manifest, "--trust", key}, "--list flashes nothing"},
    };
    // Added once and not reset between the cases, so index 0 is the same device throughout the
    // loop.
    fake_hid::add_device({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const Ran said = flash(c.arguments);
        EXPECT_EQ(said.code, 2);
        // rfind() with position 0 can match only at the very start, so this asks whether the text
        // begins with the prefix.
        EXPECT_EQ(said.err.rfind("halvex-flash: ", 0), 0u) << said.err;
        EXPECT_NE(said.err.find(c.words), std::string::npos) << said.err;
        EXPECT_NE(said.err.find("Try 'halvex-flash --help'"), std::string::npos) << said.err;
        expect_untouched(1);
    }
}

// The release's images reach the device byte for byte, in stage order, and the run says first
// what it flashes and who signed it.
TEST_F(ReleaseCli, AGoodReleaseIsFlashedByteForByte)
{
    const SignedRelease release = signed_release(three_images(), keys().production);
    fake_hid::add_device({});
    const Ran said = flash({"--release", release.manifest, "--trust", keys().production.public_key});
    ASSERT_EQ(said.code, 0) << said.err;
    // The release holds its images in an array and the deliveries come as a vector, hence the
    // conversion. Equality demands three images, in order, and nothing sent twice.
    EXPECT_EQ(delivered_to(0), (std::vector<std::vector<std::uint8_t>>(release.images.begin(), release.images.end())));
    // Put together from the test's own keys and the manifest on disk. It is compared at position
    // 0, so a line printed ahead of it fails the test.
    const std::string heading = std::string("Release 2.4.1, signed with the key ") + PRODUCTION + " (" +
                                id_of(keys().production) + ")\n" + "Manifest: " + release.manifest + ", SHA-256 " +
                                manifest_sha256_of(release) + "\n";
    EXPECT_EQ(said.out.rfind(heading, 0), 0u) << said.out;
    EXPECT_NE(said.out.find("main: " + release.image_path(0) + ", 6105 bytes, SHA-256 " +
                            sha256_hex(release.images[0]) + "\n"),
              std::string::npos)
        << said.out;
    EXPECT_NE(said.out.find("Stage 3 of 3: voice.bin"), std::string::npos) << said.out;
    EXPECT_NE(said.out.find("Update completed\n"), std::string::npos) << said.out;

    // A release of one image flashes that one alone.
    fake_hid::reset();
    fake_hid::add_device({});
    // The first two images are left empty and only voice is given. It keeps its place at index 2
    // in the release, though it is the only stage of the run.
    const SignedRelease voice = signed_release({{{}, {}, pattern_image(2049, 21)}}, keys().production, "2.5.0-rc.1");
    const Ran alone = flash({"--release", voice.manifest, "--trust", keys().production.public_key, "--json"});
    ASSERT_EQ(alone.code, 0) << alone.out;
    EXPECT_EQ(delivered_to(0), (std::vector<std::vector<std::uint8_t>>{voice.images[2]}));
    const auto objects = json_lines(alone.out);
    const auto ends = events_named(objects, "run_end");
    ASSERT_EQ(ends.size(), 1u);
    // The path goes through json().dump() to be quoted and escaped as JSON, which matters where it
    // holds backslashes. Comparing the whole array also shows that no entry is made for the two
    // images the release lacks.
    EXPECT_EQ(ends[0]["stages"], json::parse(R"([{"firmware":"voice","file":)" + json(voice.image_path(2)).dump() +
                                             R"(,"outcome":"complete","attempt":1}])"));
}

// A station flashes the release into every unit; each unit's record and unit_end name the release,
// the run says what it flashes before its images, and --report gives the yield by release.
TEST_F(ReleaseCli, AStationsRecordsEventsAndReportNameTheRelease)
{
    const SignedRelease release = signed_release(three_images(), keys().production);
    fake_hid::add_device(fake_hid::unit_on_port("1-1", L"R1"));
    fake_hid::add_device(fake_hid::unit_on_port("2-1", L"R2"));
    const std::string record = temp_dir() + "/release-station.jsonl";
    // Runs add to an existing record file, as the second run below relies on. Lines left by an
    // earlier run of this test would spoil the counts of lines and of units. A file that is not
    // there is no error for fs::remove.
    fs::remove(os::path_from_utf8(record));
    // One value holds both keys, as a service's TRUST= does.
    const Ran said =
        flash({"--station", "--json", "--record", record, "--station-name", "line1", "--release", release.manifest,
               "--trust", keys().stranger.public_key + ";" + keys().production.public_key});
    ASSERT_EQ(said.code, 0) << said.out;
    const auto images = std::vector<std::vector<std::uint8_t>>(release.images.begin(), release.images.end());
    EXPECT_EQ(delivered_to(0), images);
    EXPECT_EQ(delivered_to(1), images);

    // The facts must name the production key although the stranger's stands first in --trust: the
    // key reported is the one that signed, not the first one listed.
    const json release_facts = {{"version", "2.4.1"},
                                {"manifest_sha256", manifest_sha256_of(release)},
                                {"key", PRODUCTION},
                                {"key_id", id_of(keys().production)}};
    const auto objects = json_lines(said.out);
    // Five is the start, the release and the three images, the objects read by index below.
    ASSERT_GE(objects.size(), 5u);
    EXPECT_EQ(objects[0]["event"], "start");
    EXPECT_EQ(objects[1]["event"], "release");
    EXPECT_EQ(objects[1]["manifest"], release.manifest);
    EXPECT_EQ(objects[1]["version"], "2.4.1");
    EXPECT_EQ(objects[1]["manifest_sha256"], release_facts["manifest_sha256"]);
    EXPECT_EQ(objects[1]["key"], PRODUCTION);
    EXPECT_EQ(objects[1]["key_id"], id_of(keys().production));
    EXPECT_EQ(objects[1]["trusted_comment"], RELEASE_COMMENT);
    for (int row = 0; row < ROW_COUNT; ++row) {
        // The images follow the release event in row order, so row 0 is object 2 and row 2 is
        // object 4.
        const json& image = objects[static_cast<std::size_t>(2 + row)];
        EXPECT_EQ(image["event"], "image");
        EXPECT_EQ(image["file"], release.image_path(row));
        EXPECT_EQ(image["sha256"], sha256_hex(release.images[static_cast<std::size_t>(row)]));
    }
    const auto unit_ends = events_named(objects, "unit_end");
    ASSERT_EQ(unit_ends.size(), 2u);
    // Compares whole objects, so a missing or an extra key in "release" fails as well as a wrong
    // value.
    for (const auto& end : unit_ends) EXPECT_EQ(end["release"], release_facts) << end;
    const auto run_ends = events_named(objects, "run_end");
    ASSERT_EQ(run_ends.size(), 1u);
    ASSERT_EQ(run_ends[0]["units"].size(), 2u);
    for (const auto& unit : run_ends[0]["units"]) EXPECT_EQ(unit["release"], release_facts);

    const auto lines = json_lines(read_file_text(record));
    // One line for each unit, not one for the run.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line["release"], release_facts) << line;
        EXPECT_EQ(line["result"], "completed");
        EXPECT_EQ(line["images"].size(), 3u);
    }

    // A unit flashed from images named one by one, its own group.
    fake_hid::reset();
    // This run is given no release and writes into the same record file, so the report has two
    // kinds of unit to keep apart.
    fake_hid::add_device(fake_hid::unit_on_port("3-1", L"R3"));
    const std::string image = write_temp_image(pattern_image(300, 5));
    ASSERT_EQ(flash({"--record", record, "--main", image}).code, 0);
    const Ran report = flash({"--report", record, "--json"});
    ASSERT_EQ(report.code, 0) << report.err;
    const json r = json::parse(report.out);
    // Two of two units completed give a yield of 1.0 for the release, and the single unit without
    // one forms a group whose version and key are null. Parsing both sides makes spacing and key
    // order irrelevant, but the order of the groups still counts.
    EXPECT_EQ(r["releases"], json::parse(R"([
        {"version":"2.4.1","key":"Production line 2026","key_id":")" +
                                         id_of(keys().production) + R"(","units":2,"completed":2,"yield":1.0},
        {"version":null,"key":null,"key_id":null,"units":1,"completed":1,"yield":1.0}])"));
}

// --check-release says what the release holds and flashes nothing: exit 0 when it verifies, 2 and
// why when it does not; as JSON too, and in the run's language.
TEST_F(ReleaseCli, CheckReleaseSaysWhatTheReleaseHoldsAndFlashesNothing)
{
    const SignedRelease release = signed_release(three_images(), keys().production);
    // Shared by the runs below, so they look at the same manifest path, also after the file has
    // been changed.
    const std::vector<std::string> check = {"--check-release", release.manifest, "--trust",
                                            keys().production.public_key};
    fake_hid::add_device({});
    const Ran said = flash(check);
    EXPECT_EQ(said.code, 0) << said.err;
    EXPECT_EQ(said.err, "");
    // Made from describe_release(), so the output must be those lines and nothing else. The
    // searches that follow check the words themselves, which this comparison alone would not.
    std::string expected;
    for (const auto& line : describe_release(check_release(release.manifest, {keys().production.public_key}).release))
        expected += line + "\n";
    EXPECT_EQ(said.out, expected);
    EXPECT_NE(said.out.find(std::string("Release 2.4.1, signed with the key ") + PRODUCTION + " (" +
                            id_of(keys().production) + ")\n"),
              std::string::npos);
    EXPECT_NE(said.out.find("voice: " + release.image_path(2) + ", 407 bytes, SHA-256 " +
                            sha256_hex(release.images[2]) + "\n"),
              std::string::npos)
        << said.out;
    EXPECT_NE(said.out.find(std::string("Trusted comment: ") + RELEASE_COMMENT + "\n"), std::string::npos);
    expect_untouched(1);

    std::vector<std::string> as_json = check;
    as_json.emplace_back("--json");
    const Ran json_run = flash(as_json);
    EXPECT_EQ(json_run.code, 0);
    const auto objects = json_lines(json_run.out);
    // The start, the release, three images and the run_end at index 5; there are no unit or stage
    // events, as nothing is flashed.
    ASSERT_EQ(objects.size(), 6u) << json_run.out;
    EXPECT_EQ(objects[1]["event"], "release");
    EXPECT_EQ(objects[1]["key_id"], id_of(keys().production));
    for (int row = 0; row < ROW_COUNT; ++row) EXPECT_EQ(objects[static_cast<std::size_t>(2 + row)]["event"], "image");
    EXPECT_EQ(objects[5]["event"], "run_end");
    // An outcome of its own, so a reader of the JSON can tell a release that was only checked from
    // one that was flashed.
    EXPECT_EQ(objects[5]["outcome"], "verified");
    EXPECT_EQ(objects[5]["exit_code"], 0);

    std::vector<std::string> german = check;
    german.insert(german.end(), {"--language", "de"});
    EXPECT_NE(flash(german).out.find(std::string("Release 2.4.1, signiert mit dem Schlüssel ") + PRODUCTION),
              std::string::npos);

    // Changes the size the manifest gives for main without signing again. The image on disk no
    // longer agrees with it either, yet the refusal must be about the signature: the manifest's
    // claims are not weighed before it verifies.
    write_file_text(release.manifest, replaced(read_file_text(release.manifest), "6105", "6106"));
    const Ran refused = flash(check);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("the signature does not verify"), std::string::npos) << refused.err;
    as_json = check;
    as_json.emplace_back("--json");
    const auto refusal = json_lines(flash(as_json).out);
    // As with a refused flash, just the start and the run_end: the altered manifest's contents are
    // not reported.
    ASSERT_EQ(refusal.size(), 2u);
    EXPECT_EQ(refusal[1]["outcome"], "bad_release");
    EXPECT_EQ(refusal[1]["reason"], "bad_signature");
    // Covers the runs since the check above too: JSON, German and both refusals.
    expect_untouched(1);
}

}  // namespace
