#include "tests/support/open_files.h"

#include <filesystem>
#include <system_error>

int open_file_count()
{
    std::error_code error;
    std::filesystem::directory_iterator fds("/proc/self/fd", error);
    if (error) return -1;
    int count = 0;
    for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return -1;
        count++;
    }
    return count;
}
