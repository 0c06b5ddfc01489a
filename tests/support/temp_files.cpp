#include "tests/support/temp_files.h"

#include "os/platform.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* ROOT_VARIABLE = "HALVEX_TEST_TEMP_ROOT";

// One folder for a test binary and the child processes it starts (death tests, which end with
// _Exit): the children use their parent's, and the parent removes it.
struct TempRoot {
    fs::path path;
    bool owner = false;
    TempRoot()
    {
        if (const char* inherited = std::getenv(ROOT_VARIABLE); inherited && fs::is_directory(inherited)) {
            path = inherited;
            return;
        }
        std::random_device entropy;
        for (;;) {
            path = fs::temp_directory_path() / ("halvex-test-" + std::to_string(entropy()));
            if (fs::create_directory(path)) break;  // a new one, not another run's
        }
        owner = true;
#ifdef _WIN32
        _putenv_s(ROOT_VARIABLE, path.string().c_str());
#else
        setenv(ROOT_VARIABLE, path.c_str(), 1);
#endif
    }
    ~TempRoot()
    {
        std::error_code ignored;
        if (owner) fs::remove_all(path, ignored);
    }
};

TempRoot& root()
{
    static TempRoot r;
    return r;
}

}  // namespace

std::string temp_dir() { return os::utf8_from_path(root().path); }

std::string write_temp_image(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    static std::atomic<int> counter{0};
    const fs::path dir = root().path / std::to_string(counter++);
    fs::create_directories(dir);
    const fs::path path = dir / os::path_from_utf8(name);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // An image made a while ago, as one a line is set up with: halvex-flash waits for a file
    // written a moment ago to be left alone.
    std::error_code ignored;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1), ignored);
    return os::utf8_from_path(path);
}

std::vector<std::uint8_t> pattern_image(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

CaptureFile::CaptureFile(const std::string& purpose)
{
    static std::atomic<int> counter{0};
    const fs::path path = root().path / ("capture-" + std::to_string(counter++) + "-" + purpose + ".txt");
    errno = 0;
#ifdef _WIN32
    file = ::_wfopen(path.c_str(), L"w+b");  // a name of its own, in a folder made for this test binary
#else
    file = std::fopen(path.c_str(), "w+b");
#endif
    if (file == nullptr)
        throw std::runtime_error("cannot make the capture file " + os::utf8_from_path(path) + ": " +
                                 std::generic_category().message(errno));
}

CaptureFile::~CaptureFile() { std::fclose(file); }

int CaptureFile::fd() const
{
#ifdef _WIN32
    return ::_fileno(file);
#else
    return ::fileno(file);
#endif
}

std::string CaptureFile::text() const
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fseek(file, 0, SEEK_END);
    return text;
}
