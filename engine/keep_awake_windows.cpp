#include "engine/keep_awake.h"

#include <windows.h>

// The request belongs to this thread and lasts until the thread clears it or ends.
KeepAwake::KeepAwake() { ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }

KeepAwake::~KeepAwake() { ::SetThreadExecutionState(ES_CONTINUOUS); }
