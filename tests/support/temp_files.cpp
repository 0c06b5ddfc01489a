#include "tests/support/temp_files.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

struct TempRoot {
    std::filesystem::path path;
    TempRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

TempRoot& root()
{
    static TempRoot r;
    return r;
}

}  // namespace

std::string temp_dir() { return root().path.string(); }

std::string write_temp_image(const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    static std::atomic<int> counter{0};
    auto dir = root().path / std::to_string(counter++);
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::vector<std::uint8_t> pattern_image(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}
