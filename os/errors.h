// The errors of the system's calls, as std::error_code: the system's own (errno's, Windows'), and
// a few of ours for what the system does not call an error.
#pragma once

#include <string>
#include <system_error>

namespace os {

enum class Error {
    not_regular_file = 1,  // a FIFO, a device or a folder where a regular file is wanted
    no_reader,             // a FIFO that nobody reads
    file_locked,           // another program keeps the file locked
    nothing_written,       // a write took no byte
    no_journal,            // no journal listens on the socket
    not_on_this_system,    // what this system has none of (a journal on Windows, a device watch)
    no_login_manager,      // nobody owns the login manager's name on the system bus
    login_manager_refused,
    no_answer,           // the system bus did not answer in time
    no_lock_in_answer,   // the login manager's answer holds no lock
    changed_while_read,  // a file's size or bytes changed while it was read
};

const std::error_category& os_category();
std::error_code make_error_code(Error error);

// The last system error of this thread (errno; GetLastError() on Windows).
std::error_code last_error();
// errno's value as an error.
std::error_code errno_error(int value);

}  // namespace os

template <>
struct std::is_error_code_enum<os::Error> : std::true_type {
};
