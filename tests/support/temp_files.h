// Firmware image files for tests, removed when the test binary ends. Paths and names are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string write_temp_image(const std::vector<std::uint8_t>& bytes, const std::string& name = "image.bin");
std::string temp_dir();
std::vector<std::uint8_t> pattern_image(std::size_t size, std::uint32_t seed = 1);  // deterministic bytes
