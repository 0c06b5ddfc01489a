// Firmware image files: read whole into memory, within a size bound.
#pragma once

#include "outcomes/outcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

// The largest image a stage takes. Full-speed HID carries about 60 KB/s of frames, so 256 MiB is
// already more than an hour of transfer, beyond any firmware this protocol serves; and a bound
// checked before anything is allocated keeps a wrong file from exhausting memory.
inline constexpr std::uint64_t MAX_IMAGE_BYTES = std::uint64_t{256} << 20;

// What keeps an image from being read is an ImageProblem; `empty` is never returned by a read (an
// empty file reads fine), a stage that is handed one reports it.

// Reads the image at `path` like FiletoBinary, and says which problem kept it when it fails.
ImageProblem read_image_file(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error);

// Reads the image like read_image_file, making sure that what it holds is one version of the
// file, not parts of two: the file's size and time of change are the same before and after, and a
// second pass reads the same bytes. While it changes it is read again, a few times, then refused
// (`changing`). For a program that reads an image once and flashes it much later.
ImageProblem read_image_file_steady(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error);

// Reads the whole regular file at `path` (UTF-8, binary) straight into `image`, in chunks; on
// failure returns false with a reason in `error`. A file over MAX_IMAGE_BYTES is refused before
// anything is allocated, and one that changes size while it is read is refused too.
bool FiletoBinary(const std::string& path, std::vector<std::uint8_t>& image, std::error_code& error);
