#include "engine/keep_awake.h"

// Nothing to do: the window talks to nothing on Linux but the device, and halvex-flash takes the
// login manager's inhibitor lock itself (cli/sleep_inhibitor.h).
KeepAwake::KeepAwake() {}

KeepAwake::~KeepAwake() {}
