/*
 * Builds a private fontconfig setup under the test's temporary folder: it copies the chosen face's
 * files, writes a fonts.conf that names only that folder, and points FONTCONFIG_FILE at it. The
 * variable is set last, so a failure on the way returns its text and leaves the environment as it
 * was. Call it before fontconfig first loads its configuration.
 */
#include "tests/support/test_fonts.h"

#include "tests/support/temp_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

// The files of Debian's packages that test.sh installs (fonts-liberation2, fonts-dejavu-core).
const std::map<std::string, std::vector<std::string>> FACES = {
    {"liberation",
     {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"}},
    {"dejavu",
     {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}},
};

}  // namespace

std::string use_only_face(const std::string& face)
{
    namespace fs = std::filesystem;
    const auto found = FACES.find(face);
    if (found == FACES.end()) return "unknown test face " + face;
    const fs::path dir = fs::path(temp_dir()) / ("fonts-" + face);
    // Separate folders, so that the font directory fontconfig scans holds nothing but the copied
    // faces.
    fs::create_directories(dir / "files");
    fs::create_directories(dir / "cache");
    for (const auto& file : found->second) {
        std::error_code error;
        // Overwriting lets a second call for the same face in one test binary succeed.
        fs::copy_file(file, dir / "files" / fs::path(file).filename(), fs::copy_options::overwrite_existing, error);
        if (error) return "cannot load " + file + ": " + error.message() + " (./test.sh installs it)";
    }
    // Slight hinting, as desktops set it, so that the advances are those a user sees.
    std::ofstream conf(dir / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
         << "  <dir>" << (dir / "files").string() << "</dir>\n"
         << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
         << "  <match target=\"font\"><edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>"
         << "<edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit></match>\n"
         << "</fontconfig>\n";
    // Closed before the check, because buffered text may reach the disk only here and a failed
    // write shows in the stream state afterwards.
    conf.close();
    if (!conf) return "cannot write " + (dir / "fonts.conf").string();
    ::setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    return {};
}
