// Reading firmware images: the size bound, checked before anything is allocated, and the files
// that are not images.
#include "tests/fake_hid/fake_hid.h"
#include "tests/support/temp_files.h"
#include "tests/support/trace_capture.h"

#include "engine/hid_iap.h"
#include "engine/image_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// A file of `size` bytes that takes no room on the disk.
std::string sparse_file(std::uint64_t size)
{
    const std::string path = write_temp_image({}, "sparse.bin");
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(ImageFile, TheSizeBoundIsCheckedBeforeAnythingIsAllocated)
{
    const std::string over = sparse_file(MAX_IMAGE_BYTES + 1);
    std::vector<std::uint8_t> image;
    std::error_code error;
    EXPECT_FALSE(FiletoBinary(over, image, error));
    EXPECT_NE(error.message().find("256 MiB"), std::string::npos) << error.message();
    EXPECT_EQ(image.capacity(), 0u) << "nothing may be allocated for a file over the bound";
    EXPECT_EQ(read_image_file(over, image, error), ImageProblem::too_large);

    // The bound itself is allowed.
    EXPECT_EQ(read_image_file(sparse_file(MAX_IMAGE_BYTES), image, error), ImageProblem::none) << error.message();
    EXPECT_EQ(image.size(), MAX_IMAGE_BYTES);
}

TEST(ImageFile, ReadsTheWholeFileByteForByte)
{
    // Carriage returns, line feeds and 0x1A bytes as well: images are read in binary mode.
    std::vector<std::uint8_t> bytes = pattern_image(3 * 1024 * 1024 + 17, 5);
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = "\r\n\x1a"[i % 3];
    std::vector<std::uint8_t> image;
    std::error_code error;
    ASSERT_TRUE(FiletoBinary(write_temp_image(bytes), image, error)) << error.message();
    EXPECT_EQ(image, bytes);
    EXPECT_TRUE(FiletoBinary(write_temp_image({}), image, error));
    EXPECT_TRUE(image.empty());
}

TEST(ImageFile, ANameBeyondAsciiIsOpenedAsItIsWritten)
{
    const std::vector<std::uint8_t> bytes = {0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D};
    const std::string path = write_temp_image(bytes, "fïrmwäre-ü.bin");
    std::vector<std::uint8_t> image;
    std::error_code error;
    ASSERT_TRUE(FiletoBinary(path, image, error)) << error.message();
    EXPECT_EQ(image, bytes);
}

TEST(ImageFile, FilesThatAreNotImagesAreRefusedWithAReason)
{
    const std::string dir = temp_dir() + "/a-folder";
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> image;
    const std::pair<std::string, ImageProblem> cases[] = {{temp_dir() + "/missing.bin", ImageProblem::missing},
                                                          {dir, ImageProblem::not_regular}};
    for (const auto& [path, problem] : cases) {
        std::error_code error;
        EXPECT_FALSE(FiletoBinary(path, image, error)) << path;
        EXPECT_TRUE(error) << path;
        EXPECT_EQ(read_image_file(path, image, error), problem) << path;
    }
#ifdef __linux__
    // A file whose length is not what it holds (it changes as it is read) is no image to flash.
    std::error_code error;
    EXPECT_FALSE(FiletoBinary("/proc/self/status", image, error));
    EXPECT_EQ(error.message(), "the file changed while it was read");
#endif
}

TEST(ImageFile, AnImageOverTheBoundFailsItsStageAfterTheDeviceIsOpen)
{
    fake_hid::reset();
    fake_hid::install_virtual_clock();
    trace_capture::start();
    const int dev = fake_hid::add_device({});
    const std::string path = sparse_file(MAX_IMAGE_BYTES + 1);
    EXPECT_EQ(flash_image(path, nullptr, 0, {}).outcome, Outcome::file_unreadable);
    EXPECT_TRUE(fake_hid::stages(dev).empty()) << "nothing may be sent";
    EXPECT_EQ(fake_hid::open_handles(), 0);
    const auto lines = trace_capture::lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("Cannot read firmware file " + path + ": larger than the 256 MiB");
    }));
    trace_capture::stop();
}

}  // namespace
