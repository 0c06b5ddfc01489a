/*
 * Copies what a station knows at its start into one record for the board; ports get an empty name,
 * and the batch size and start time keep their defaults.
 */
#include "cli/board/board_facts.h"

BoardFacts station_board_facts(const std::string& station, const std::string& language,
                               const std::vector<std::string>& ports, const std::vector<ImageFacts>& images,
                               const std::optional<ReleaseFacts>& release)
{
    BoardFacts facts;
    facts.station = station;
    facts.language = language;
    for (const std::string& port : ports) facts.ports.push_back({port, ""});
    facts.images = images;
    if (release) facts.release = BoardRelease{release->version, release->key};
    return facts;
}
