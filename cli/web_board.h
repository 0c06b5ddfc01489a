// halvex-flash's web board: the board's library started with the station's facts.
#pragma once

#include "cli/board/board.h"
#include "cli/options.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The station's web board, serving before anything is flashed: one tile for each port named with
// --port, in their order and with their --port-name (with no --port, the ports --port-name names),
// and in its header the station's images or the release they come from. None, with `why` in the
// run's language, when its address cannot be bound.
std::unique_ptr<Board> start_web_board(const FlashOptions& options, const std::string& station,
                                       const std::vector<ImageFacts>& images,
                                       const std::optional<ReleaseFacts>& release, std::string& why);
