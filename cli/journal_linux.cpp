// The entry goes to journald's socket through sd-journal. Every value is sent as it is: the
// journal's own format carries any bytes, newlines included.
#include "cli/journal.h"

#include <systemd/sd-journal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace {
constexpr const char* JOURNAL_SOCKET = "/run/systemd/journal/socket";
}

bool send_to_journal(const UnitRecord& unit, const std::string& station, std::string& problem)
{
    // sd-journal drops an entry without a word where no journal listens; ask first.
    struct stat socket_facts {};
    if (::stat(JOURNAL_SOCKET, &socket_facts) != 0 || !S_ISSOCK(socket_facts.st_mode)) {
        problem = std::string("no journal listens on ") + JOURNAL_SOCKET;
        return false;
    }
    const auto fields = journal_fields(unit, station);
    std::vector<std::string> lines;
    lines.reserve(fields.size());
    for (const auto& [key, value] : fields) {
        std::string line = key;
        line += '=';
        line += value;
        lines.push_back(std::move(line));
    }
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (auto& line : lines) parts.push_back({line.data(), line.size()});
    const int error = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    if (error < 0) {
        problem = std::strerror(-error);
        return false;
    }
    return true;
}

std::string host_name()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}
