/*
 * Counts the handles or descriptors this process holds, by asking Windows directly or by listing
 * /proc/self/fd elsewhere.
 */
#include "tests/support/open_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <system_error>
#endif

int open_file_count()
{
#ifdef _WIN32
    DWORD handles = 0;  // every kernel handle, files among them
    return GetProcessHandleCount(GetCurrentProcess(), &handles) ? static_cast<int>(handles) : -1;
#else
    std::error_code error;
    // The open listing may count its own descriptor, so compare two counts.
    std::filesystem::directory_iterator fds("/proc/self/fd", error);
    if (error) return -1;
    int count = 0;
    for (auto it = fds; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return -1;
        count++;
    }
    return count;
#endif
}
