// The library's message pump and the per-pass work it runs in the network,
// sound and movies. The subsystems below reach the pump, and the wait for
// activation, through core/base/inactivewait.h.
#pragma once

#include "core/base/inactivewait.h"

// Dispatches waiting window messages in passes of at most five, keeps
// passing while the window is inactive, then services the network and the
// other per-frame work. 0, or -1 once the quit flag is set.
int ServiceMessageLoop();
