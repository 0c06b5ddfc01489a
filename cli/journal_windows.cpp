/*
 * Answers the journal interface on Windows: sending fails with a message, and the host name comes
 * from the Win32 API.
 */
#include "cli/journal.h"

#include <windows.h>

bool send_to_journal(const JournalFields&, std::string& problem, const std::string&)
{
    problem = "there is no systemd journal on Windows";
    return false;
}

std::string host_name()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size) || size == 0) return "localhost";
    std::string text;
    // Characters outside ASCII become a question mark, one per UTF-16 unit.
    for (DWORD i = 0; i < size; ++i) text += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    return text;
}
