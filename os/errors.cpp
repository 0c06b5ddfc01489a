/*
 * Lets the program's own error values travel in a std::error_code beside the system's. The header
 * marks Error as an error code enum, so assigning one to an error_code goes through
 * make_error_code, which pairs its number with the category here; message() later turns that
 * number into words.
 */
#include "os/errors.h"

#include <cerrno>

namespace os {

namespace {

class OsCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "halvex-os"; }
    std::string message(int value) const override
    {
        // The value may be any int; one that matches no enumerator, such as 0, leaves the switch
        // and gets the text below it.
        switch (static_cast<Error>(value)) {
            case Error::not_regular_file:
                return "not a regular file";
            case Error::no_reader:
                return "a FIFO that nobody reads";
            case Error::file_locked:
                return "another program keeps the file locked";
            case Error::nothing_written:
                return "nothing was written";
            case Error::no_journal:
                return "no journal listens";
            case Error::not_on_this_system:
                return "not on this system";
            case Error::no_login_manager:
                return "no login manager on the system bus";
            case Error::login_manager_refused:
                return "the login manager refused";
            case Error::no_answer:
                return "the system bus did not answer in time";
            case Error::no_lock_in_answer:
                return "the login manager's answer holds no lock";
            case Error::changed_while_read:
                return "the file changed while it was read";
        }
        return "unknown error";
    }
};

}  // namespace

// Error categories compare by address, so every code must refer to this one object, built on first
// use.
const std::error_category& os_category()
{
    static const OsCategory category;
    return category;
}

std::error_code make_error_code(Error error) { return {static_cast<int>(error), os_category()}; }

// The generic category lets callers compare with std::errc: ENOENT equals
// no_such_file_or_directory.
std::error_code errno_error(int value) { return {value, std::generic_category()}; }

}  // namespace os
