// A small file read whole, within a bound: a manifest, a key, a signature.
#pragma once

#include <cstddef>
#include <string>
#include <system_error>

enum class SmallFileRead { read, missing, unreadable, too_large };

// Reads the regular file at `path` (UTF-8) into `text`. too_large when it holds more than
// `limit` bytes; `text` then holds the first `limit` of them. unreadable, with the reason, for
// anything but a regular file.
SmallFileRead read_small_file(const std::string& path, std::size_t limit, std::string& text, std::error_code& error);
