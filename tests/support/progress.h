// A stage's progress as the run service tells it, for tests that feed a reporter by hand.
#pragma once

#include "engine/frame.h"
#include "engine/run_events.h"

#include <algorithm>
#include <cstdint>

// `sent` of `frames` frames of an image of `bytes`: each frame carries 2035 of its bytes.
inline Progress frames_of(int sent, int frames, std::uint64_t bytes)
{
    const auto carried = std::min<std::uint64_t>(std::uint64_t(sent) * send_file_count, bytes);
    return {static_cast<std::uint32_t>(sent), static_cast<std::uint32_t>(frames), carried, bytes};
}
