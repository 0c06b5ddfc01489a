// What the web board shows of a station from its start, as halvex-flash has it once the images (or
// the release they come from) are read and checked.
#pragma once

#include "cli/board/board_model.h"

#include "engine/run_events.h"

#include <optional>
#include <string>
#include <vector>

// The station's board facts: its name and language, the ports named on its command line, its
// images, and the release they come from (none: images named one by one), whose version and key
// the board's header shows in place of the images. The board's own options add the rest.
BoardFacts station_board_facts(const std::string& station, const std::string& language,
                               const std::vector<std::string>& ports, const std::vector<ImageFacts>& images,
                               const std::optional<ReleaseFacts>& release);
