// A run's status in words: its catalogue key and values through `t`, in the language current at
// the moment it is asked. Both programs word the engine's statuses with it.
#pragma once

#include "engine/run_events.h"

#include <string>

std::string status_text(const Status& status);
