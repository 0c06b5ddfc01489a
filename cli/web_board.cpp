/*
 * Gathers the station's facts, adds its port tiles and batch size, and starts a board on them. The
 * facts are moved into the board, so they must be complete before it is built.
 */
#include "cli/web_board.h"

#include "cli/board/board_facts.h"

#include "texts/texts.h"

namespace {

std::vector<BoardPort> board_ports(const FlashOptions& options)
{
    // The first name given for a port wins; a port without one gets an empty name.
    const auto name_of = [&](const std::string& port) {
        for (const auto& [named, name] : options.port_names)
            if (named == port) return name;
        return std::string();
    };
    std::vector<BoardPort> ports;
    for (const auto& port : options.ports) ports.push_back({port, name_of(port)});
    // Names add tiles only when no port is listed: with port 1-1 listed and 1-2 merely named, 1-2
    // gets none.
    if (options.ports.empty())
        for (const auto& [port, name] : options.port_names) ports.push_back({port, name});
    return ports;
}

}  // namespace

std::unique_ptr<Board> start_web_board(const FlashOptions& options, const std::string& station,
                                       const std::vector<ImageFacts>& images,
                                       const std::optional<ReleaseFacts>& release, std::string& why)
{
    BoardFacts facts = station_board_facts(station, current_language(), {}, images, release);
    facts.ports = board_ports(options);
    facts.batch_size = options.batch;
    auto board = std::make_unique<Board>(std::move(facts));
    // The parsed address is dereferenced unchecked, so options.board must already be known to
    // parse.
    if (!board->start(*parse_board_address(options.board), why)) return nullptr;
    return board;
}
