/*
 * Journal entries are not sent here: every call fails with Error::not_on_this_system.
 */
#include "os/journal.h"

#include "os/errors.h"

namespace os {

bool send_journal_entry(const JournalFields&, std::error_code& error, const std::string&)
{
    error = make_error_code(Error::not_on_this_system);
    return false;
}

}  // namespace os
