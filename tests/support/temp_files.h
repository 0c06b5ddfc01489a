// Firmware image files for tests, removed when the test binary ends. Paths and names are UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A file with `bytes`, last changed a minute ago.
std::string write_temp_image(const std::vector<std::uint8_t>& bytes, const std::string& name = "image.bin");
std::string temp_dir();
std::vector<std::uint8_t> pattern_image(std::size_t size, std::uint32_t seed = 1);  // deterministic bytes

// A file that takes a program's output in a test: new, with a name of its own in the test's
// temporary folder, open for reading and writing in binary mode, and removed with that folder.
// Throws, naming the file and the error, when it cannot be made, so the test fails there rather
// than on a null stream later.
class CaptureFile {
public:
    explicit CaptureFile(const std::string& purpose = "output");
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    int fd() const;
    std::string text() const;  // everything written to it so far
    std::FILE* stream() const { return file; }

private:
    std::FILE* file = nullptr;
};
